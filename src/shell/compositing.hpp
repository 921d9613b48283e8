#pragma once
// How the web view composites its page, chosen by what the machine draws
// OpenGL with. Accelerated compositing on a software rasteriser redraws the
// whole window on the CPU every animation frame; painting only what changed
// costs a fraction of that.
#include <optional>
#include <string>
#include <string_view>

namespace tolv::shell {

enum class Compositing {
    Gpu,  // accelerated compositing, the web view's default
    Cpu,  // no accelerated compositing: damaged regions repaint on the CPU
};

// By the GL_RENDERER text of the display's OpenGL; none (no OpenGL at all,
// or the probe failed) and software rasterisers both mean the CPU.
Compositing compositing_for_renderer(std::optional<std::string_view> renderer);

// Which EGL platform draws for the window, decided the way the toolkit picks
// its display backend from the environment (GDK_BACKEND, WAYLAND_DISPLAY,
// DISPLAY). None when no display backend would open.
enum class GlPlatform { X11, Wayland };
struct DisplayEnv {
    std::optional<std::string> gdk_backend, wayland_display, display;
};
std::optional<GlPlatform> gl_platform_for(const DisplayEnv& env);

}  // namespace tolv::shell
