/*
 * Builds an AppContext from the host and settings, with default tray preferences and a new shared
 * PresenceState.
 */
#include "lib/app_context.hpp"

#include "lib/presence.hpp"

namespace tolv::lib {

std::unique_ptr<AppContext> make_app_context(host::Host& host, Settings settings) {
    return std::unique_ptr<AppContext>(
        new AppContext{host, std::move(settings), TrayPrefs{}, std::make_shared<PresenceState>()});
}

}  // namespace tolv::lib
