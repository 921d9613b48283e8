/*
 * Finds out, in a forked child, which OpenGL ES renderer the display's EGL reports, so that a
 * driver that crashes or hangs takes only the child down. GlProbe::start forks and keeps the
 * child's pid, the read end of a pipe and the start time. The child picks an EGL platform from
 * GDK_BACKEND, WAYLAND_DISPLAY and DISPLAY, writes the renderer name into the pipe and exits 0, or
 * exits 1 with nothing written. GlProbe::renderer reads until end of file or the deadline counted
 * from start, reaps the child (killing it first when it has not finished), and gives the name only
 * on a clean exit with text. It closes the pipe and resets the pid, so a second call answers
 * nullopt.
 */
#include "shell/gui/gl_probe.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "shell/compositing.hpp"

namespace tolv::shell::gui {
namespace {

// An unset variable becomes nullopt while a set but empty one stays an empty string, so
// gl_platform_for receives the two cases apart.
std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// The renderer of an OpenGL ES context on the display's EGL, or empty.
std::string query_renderer(GlPlatform platform) {
    EGLDisplay dpy = eglGetPlatformDisplay(platform == GlPlatform::X11 ? EGL_PLATFORM_X11_KHR : EGL_PLATFORM_WAYLAND_KHR,
                                           EGL_DEFAULT_DISPLAY, nullptr);
    if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, nullptr, nullptr)) return {};
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return {};
    const char* exts = eglQueryString(dpy, EGL_EXTENSIONS);
    // Without surfaceless contexts the config must also allow pbuffers, so that a 1x1 pbuffer can
    // be made current below; with them, a surface type of 0 asks for none and the context is made
    // current with EGL_NO_SURFACE.
    bool surfaceless = exts && std::strstr(exts, "EGL_KHR_surfaceless_context");
    const EGLint config_attrs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE,
                                   surfaceless ? 0 : EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    if (!eglChooseConfig(dpy, config_attrs, &config, 1, &count) || count < 1) return {};
    const EGLint ctx_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext ctx = eglCreateContext(dpy, config, EGL_NO_CONTEXT, ctx_attrs);
    if (ctx == EGL_NO_CONTEXT) return {};
    EGLSurface surface = EGL_NO_SURFACE;
    if (!surfaceless) {
        const EGLint pb_attrs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        surface = eglCreatePbufferSurface(dpy, config, pb_attrs);
        if (surface == EGL_NO_SURFACE) return {};
    }
    if (!eglMakeCurrent(dpy, surface, surface, ctx)) return {};
    // GL_RENDERER; the entry point comes through EGL so the launcher needs
    // no GL library of its own.
    using GetString = const unsigned char* (*)(unsigned int);
    auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
    const unsigned char* name = get_string ? get_string(0x1F01) : nullptr;
    return name ? reinterpret_cast<const char*>(name) : std::string();
}

// Runs only in the forked child and every path ends in _exit, so the child never returns into
// start's caller.
[[noreturn]] void run_child(int out) {
    // Ends with the launcher; its own messages stay off the launcher's output.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (int null = ::open("/dev/null", O_WRONLY); null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    auto platform = gl_platform_for({env("GDK_BACKEND"), env("WAYLAND_DISPLAY"), env("DISPLAY")});
    std::string name = platform ? query_renderer(*platform) : std::string();
    // Keeps writing when write takes less than asked and retries on EINTR; any other failed write
    // leaves the rest unsent and the parent just reads shorter text.
    for (std::size_t done = 0; done < name.size();) {
        ssize_t n = ::write(out, name.data() + done, name.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // No exit handlers: they belong to the launcher.
    ::_exit(name.empty() ? 1 : 0);
}

}  // namespace

GlProbe GlProbe::start() {
    GlProbe p;
    int fds[2];
    // On failure the probe keeps pid -1, so renderer answers nullopt at once; O_CLOEXEC closes
    // both ends in any program either process later executes.
    if (::pipe2(fds, O_CLOEXEC) != 0) return p;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        run_child(fds[1]);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return p;
    }
    p.pid_ = pid;
    p.fd_ = fds[0];
    p.started_ = std::chrono::steady_clock::now();
    return p;
}

std::optional<std::string> GlProbe::renderer(std::chrono::milliseconds deadline) {
    if (pid_ < 0) return std::nullopt;
    std::string text;
    bool finished = false;
    // The deadline counts from start, not from this call: start at t=0, a 500 ms deadline and a
    // call at t=300 ms leave 200 ms of waiting, and a call at t=700 ms polls with 0.
    const auto end = started_ + deadline;
    for (;;) {
        // Past the deadline the pipe is still read without waiting: an
        // answer that came while start-up ran long is kept.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd pfd{fd_, POLLIN, 0};
        int r = ::poll(&pfd, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
        if (r < 0 && errno == EINTR) continue;
        // A timeout (0) or a poll error ends reading with finished still false, so the child is
        // killed below.
        if (r <= 0) break;
        char buf[256];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Only end of file marks the child as done; a read error is treated like a hang.
            finished = n == 0;
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd_);
    fd_ = -1;
    if (!finished) ::kill(pid_, SIGKILL);  // hung: the answer is "none"
    int status = 0;
    // Reaps the child in every case, killed or not, so no zombie is left; EINTR retries the wait.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return std::nullopt;
    return text;
}

}  // namespace tolv::shell::gui
