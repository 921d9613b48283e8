#pragma once
// Endpoints and identifiers the launcher talks to. Built once from the
// compiled configuration; tests and tolvanique-invoke override single keys.
#include <string>
#include <string_view>

namespace tolv {

struct Settings {
    std::string service_base_url;       // SERVICE_BASE_URL
    std::string discord_authorize_url;  // DISCORD_AUTHORIZE_URL
    std::string discord_client_id;      // DISCORD_CLIENT_ID
    std::string discord_application_id; // DISCORD_APPLICATION_ID
    std::string discord_invite_url;     // DISCORD_INVITE_URL
    std::string game_server_host;       // GAME_SERVER_HOST
    unsigned game_server_port = 35120;  // GAME_SERVER_PORT
    std::string connect_command;        // CONNECT_COMMAND
    std::string fivem_installer_url;    // FIVEM_INSTALLER_URL
    std::string fivem_site_url;         // FIVEM_SITE_URL
    std::string presence_button_url;    // PRESENCE_BUTTON_URL
    std::string updater_endpoint;       // UPDATER_ENDPOINT
    std::string updater_pubkey;         // UPDATER_PUBKEY

    static Settings compiled();
    // Sets one key by its upper-case name; false for an unknown key or a bad value.
    bool set(std::string_view key, std::string_view value);
};

}  // namespace tolv
