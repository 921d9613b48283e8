#include "shell/compositing.hpp"

#include <array>

#include "util/text.hpp"

namespace tolv::shell {
namespace {

// Renderer names of rasterisers that run on the CPU: Mesa's (also when a
// layered driver such as zink names the one beneath it), SwiftShader, and
// the system fall-backs of other platforms.
constexpr std::array<std::string_view, 8> kSoftware = {
    "llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "lavapipe",
    "microsoft basic render", "gdi generic",
};

}  // namespace

Compositing compositing_for_renderer(std::optional<std::string_view> renderer) {
    if (!renderer) return Compositing::Cpu;
    std::string name = text::ascii_lower(*renderer);
    if (name.find_first_not_of(" \t") == std::string::npos) return Compositing::Cpu;
    for (auto s : kSoftware)
        if (name.find(s) != std::string::npos) return Compositing::Cpu;
    return Compositing::Gpu;
}

std::optional<GlPlatform> gl_platform_for(const DisplayEnv& env) {
    auto set = [](const std::optional<std::string>& v) { return v && !v->empty(); };
    // GDK_BACKEND is a comma-separated list tried in order; "*" stands for
    // the toolkit's own order, Wayland before X11.
    std::string backends = set(env.gdk_backend) ? *env.gdk_backend : "*";
    std::string_view rest = backends;
    while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string_view b = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if ((b == "wayland" || b == "*") && set(env.wayland_display)) return GlPlatform::Wayland;
        if ((b == "x11" || b == "*") && set(env.display)) return GlPlatform::X11;
    }
    return std::nullopt;
}

}  // namespace tolv::shell
