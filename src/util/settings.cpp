#include "util/settings.hpp"

#include <charconv>

#include "tolv_config.hpp"

namespace tolv {

Settings Settings::compiled() {
    Settings s;
    s.service_base_url = config::kServiceBaseUrl;
    s.discord_authorize_url = config::kDiscordAuthorizeUrl;
    s.discord_client_id = config::kDiscordClientId;
    s.discord_application_id = config::kDiscordApplicationId;
    s.discord_invite_url = config::kDiscordInviteUrl;
    s.game_server_host = config::kGameServerHost;
    s.game_server_port = config::kGameServerPort;
    s.connect_command = config::kConnectCommand;
    s.fivem_installer_url = config::kFivemInstallerUrl;
    s.fivem_site_url = config::kFivemSiteUrl;
    s.presence_button_url = config::kPresenceButtonUrl;
    s.updater_endpoint = config::kUpdaterEndpoint;
    s.updater_pubkey = config::kUpdaterPubkey;
    return s;
}

bool Settings::set(std::string_view key, std::string_view value) {
    struct Field {
        std::string_view name;
        std::string Settings::*member;
    };
    static constexpr Field fields[] = {
        {"SERVICE_BASE_URL", &Settings::service_base_url},
        {"DISCORD_AUTHORIZE_URL", &Settings::discord_authorize_url},
        {"DISCORD_CLIENT_ID", &Settings::discord_client_id},
        {"DISCORD_APPLICATION_ID", &Settings::discord_application_id},
        {"DISCORD_INVITE_URL", &Settings::discord_invite_url},
        {"GAME_SERVER_HOST", &Settings::game_server_host},
        {"CONNECT_COMMAND", &Settings::connect_command},
        {"FIVEM_INSTALLER_URL", &Settings::fivem_installer_url},
        {"FIVEM_SITE_URL", &Settings::fivem_site_url},
        {"PRESENCE_BUTTON_URL", &Settings::presence_button_url},
        {"UPDATER_ENDPOINT", &Settings::updater_endpoint},
        {"UPDATER_PUBKEY", &Settings::updater_pubkey},
    };
    for (const auto& f : fields) {
        if (f.name == key) {
            this->*f.member = std::string(value);
            return true;
        }
    }
    if (key == "GAME_SERVER_PORT") {
        unsigned port = 0;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
        if (ec != std::errc{} || p != value.data() + value.size() || port > 65535) return false;
        game_server_port = port;
        return true;
    }
    return false;
}

}  // namespace tolv
