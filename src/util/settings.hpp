#pragma once
// Endpoints and identifiers the launcher talks to. Built once from the
// compiled configuration; tests and tolvanique-invoke override single keys.
#include <optional>
#include <string>
#include <string_view>

#include "tolv_config.hpp"
#include "util/result.hpp"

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
    // The launcher's settings: the compiled ones, which only a demo build
    // lets the environment move (see move_demo_service).
    static Result<Settings> for_this_run();
    // Sets one key by its upper-case name; false for an unknown key or a bad value.
    bool set(std::string_view key, std::string_view value);

#if TOLV_DEMO_OVERRIDES
    // The sample service moved to the origin `base_url` (TOLVANIQUE_DEMO_SERVICE_URL)
    // and its game server to `game_port` (TOLVANIQUE_DEMO_GAME_PORT): every
    // address under the old origin and the connect command follow.
    Result<void> move_demo_service(std::optional<std::string_view> base_url, std::optional<std::string_view> game_port);
#endif

    bool operator==(const Settings&) const = default;
};

}  // namespace tolv
