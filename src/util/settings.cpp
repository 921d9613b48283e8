/*
 * Builds the launcher's Settings from compiled constants. Single text or port keys can be
 * overwritten by their upper-case names. In a demo build, the service origin and game port can be
 * moved from environment variables. One name-to-member table drives both set and the origin
 * rewrite, so a text field added to Settings reaches neither unless it is also listed in that
 * table.
 */
#include "util/settings.hpp"

#include <charconv>
#include <cstdlib>

namespace tolv {

namespace {

struct Field {
    std::string_view name;
    std::string Settings::*member;
};
constexpr Field kTextFields[] = {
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

// from_chars rejects signs, leading spaces and partial numbers such as "80x", and the range check
// rejects "65536". A value of 0 is accepted here.
std::optional<unsigned> parse_port(std::string_view value) {
    unsigned port = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
    if (ec != std::errc{} || p != value.data() + value.size() || port > 65535) return std::nullopt;
    return port;
}

}  // namespace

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

// Key names must match exactly, so lower-case keys return false. A rejected port leaves the old
// value in place.
bool Settings::set(std::string_view key, std::string_view value) {
    for (const auto& f : kTextFields) {
        if (f.name == key) {
            this->*f.member = std::string(value);
            return true;
        }
    }
    if (key == "GAME_SERVER_PORT") {
        auto port = parse_port(value);
        if (!port) return false;
        game_server_port = *port;
        return true;
    }
    return false;
}

#if TOLV_DEMO_OVERRIDES
Result<void> Settings::move_demo_service(std::optional<std::string_view> base_url,
                                         std::optional<std::string_view> game_port) {
    std::optional<unsigned> port;
    // The port is checked before the URL, so when both are invalid only the port error is
    // returned.
    if (game_port) {
        port = parse_port(*game_port);
        if (!port || *port == 0)
            return fail("TOLVANIQUE_DEMO_GAME_PORT is not a port number (1-65535): \"" + std::string(*game_port) + "\"");
    }
    std::string origin;
    if (base_url) {
        // Trailing slashes are dropped so the origin joins cleanly with the paths kept from the
        // old addresses.
        origin = std::string(*base_url);
        while (origin.ends_with('/')) origin.pop_back();
        auto scheme = origin.find("://");
        std::string_view s(origin);
        bool web = s.starts_with("http://") || s.starts_with("https://");
        if (!web || scheme + 3 >= origin.size() || origin.find_first_of("/?#@ ", scheme + 3) != std::string::npos)
            return fail("TOLVANIQUE_DEMO_SERVICE_URL is not an http:// origin: \"" + std::string(*base_url) + "\"");
    }
    std::string old = service_base_url;
    while (old.ends_with('/')) old.pop_back();
    // With an empty old origin every field would match, so the rewrite is skipped.
    if (base_url && !old.empty()) {
        for (const auto& f : kTextFields) {
            std::string& v = this->*f.member;
            if (v == old || (v.starts_with(old) && (v[old.size()] == '/' || v[old.size()] == '?')))
                v = origin + v.substr(old.size());
        }
    }
    if (port) {
        // Built from the current port before that port is overwritten. A connect command that does
        // not end in host:port keeps its text, while the port field still changes. For example,
        // "connect h:35120" with port 30121 becomes "connect h:30121".
        std::string old_end = game_server_host + ":" + std::to_string(game_server_port);
        if (connect_command.ends_with(old_end))
            connect_command.replace(connect_command.size() - old_end.size(), old_end.size(),
                                    game_server_host + ":" + std::to_string(*port));
        game_server_port = *port;
    }
    return {};
}
#endif

Result<Settings> Settings::for_this_run() {
    Settings s = compiled();
#if TOLV_DEMO_OVERRIDES
    auto env = [](const char* name) -> std::optional<std::string_view> {
        const char* v = std::getenv(name);
        // An empty variable counts as unset.
        if (!v || !*v) return std::nullopt;
        return std::string_view(v);
    };
    if (auto moved = s.move_demo_service(env("TOLVANIQUE_DEMO_SERVICE_URL"), env("TOLVANIQUE_DEMO_GAME_PORT")); !moved)
        return fail(moved.error());
#endif
    return s;
}

}  // namespace tolv
