#pragma once
// What every command can reach: the host, the settings and the little
// process-wide state the launcher keeps.
#include <atomic>
#include <memory>

#include "commands/work_gate.hpp"
#include "host/host.hpp"
#include "util/settings.hpp"

namespace tolv::presence {
class PresenceState;  // Discord rich-presence client behind its lock (presence/presence.hpp)
}

namespace tolv::commands {

struct TrayPrefs {
    std::atomic<bool> close_to_tray{true};
};

struct AppContext {
    host::Host& host;
    Settings settings;
    TrayPrefs tray_prefs;
    std::shared_ptr<tolv::presence::PresenceState> presence;  // made by make_app_context
    // Passed by every piece of work that changes the player's files.
    WorkGate work_gate;
};

// Builds the context with every piece of state in place.
std::unique_ptr<AppContext> make_app_context(host::Host& host, Settings settings);

}  // namespace tolv::commands
