#pragma once
// Asks the display's EGL which renderer draws OpenGL, in a child process: a
// broken driver may crash or hang there without taking the launcher along.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace tolv::shell::gui {

class GlProbe {
public:
    // Forks the child. Call before the toolkit starts and before any thread
    // exists, so the child inherits no half-held lock.
    static GlProbe start();

    // The renderer's name; none when there is no display, no OpenGL, or the
    // child failed or had not answered by `deadline` after the start (or by
    // this call, when it comes later).
    std::optional<std::string> renderer(std::chrono::milliseconds deadline);

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::chrono::steady_clock::time_point started_{};
};

}  // namespace tolv::shell::gui
