#pragma once
// Work that changes the player's files (mod commands, game mode, caches,
// graphics, downloads into the player's folders) and the step that must not
// cut it short: an update's installer and the restart after it. The work
// passes the gate; the update closes it, waits until the work inside has
// ended, and from then on new work is refused with the page's busy text.
// The page cannot be the only guard: a command goes on running here after
// the screen that started it is gone.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace tolv::commands {

// The page's own text for work refused while other work runs.
inline constexpr const char* kWorkBusyText = "Ya hay una operación en curso. Espera a que termine.";

class WorkGate {
public:
    // One piece of work begins. False, with nothing counted, while closed.
    bool enter();
    // A piece of work that entered has ended.
    void leave();
    // Closes the gate to new work and returns once the work inside has
    // ended. When some is still inside, `waiting` is called first (without
    // the gate's lock). Closing a closed gate only waits.
    void close(const std::function<void()>& waiting = {});
    // Lets work in again: what closed the gate did not go ahead.
    void reopen();

private:
    std::mutex mu_;
    std::condition_variable idle_;
    std::size_t inside_ = 0;
    bool closed_ = false;
};

}  // namespace tolv::commands
