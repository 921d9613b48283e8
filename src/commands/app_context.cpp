/*
 * Creates the shared command context with default tray preferences and a fresh presence state.
 */
#include "commands/app_context.hpp"

#include "presence/presence.hpp"

namespace tolv::commands {

std::unique_ptr<AppContext> make_app_context(host::Host& host, Settings settings) {
    return std::unique_ptr<AppContext>(
        new AppContext{host, std::move(settings), TrayPrefs{}, std::make_shared<presence::PresenceState>()});
}

}  // namespace tolv::commands
