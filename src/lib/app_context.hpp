#pragma once
// What every command can reach: the host, the settings and the little
// process-wide state the launcher keeps.
#include <atomic>
#include <memory>

#include "host/host.hpp"
#include "util/settings.hpp"

namespace tolv::lib {

struct TrayPrefs {
    std::atomic<bool> close_to_tray{true};
};

class PresenceState;  // Discord rich-presence client behind its lock (presence.hpp)

struct AppContext {
    host::Host& host;
    Settings settings;
    TrayPrefs tray_prefs;
    std::shared_ptr<PresenceState> presence;  // made by make_app_context
};

// Builds the context with every piece of state in place.
std::unique_ptr<AppContext> make_app_context(host::Host& host, Settings settings);

}  // namespace tolv::lib
