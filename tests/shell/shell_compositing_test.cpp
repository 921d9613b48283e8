// Choosing the web view's compositing from the display's OpenGL renderer,
// and which display the renderer is asked on.
#include <gtest/gtest.h>

#include "shell/compositing.hpp"

using namespace tolv::shell;

// The cases show that matching ignores case, finds a software renderer name anywhere in the
// string, including inside a wrapper's name, and treats an empty, whitespace-only or absent
// renderer as software; the hardware cases show that a string merely mentioning LLVM, or a wrapper
// around a hardware device, stays on the GPU.
TEST(Compositing, SoftwareRenderersAndNoOpenGLCompositeOnTheCpu) {
    struct Case {
        std::optional<std::string_view> renderer;
        Compositing expected;
    } cases[] = {
        // what Mesa answers without a GPU (Xvfb, virtual machines, remote desktops)
        {"llvmpipe (LLVM 15.0.6, 256 bits)", Compositing::Cpu},
        {"LLVMPIPE (LLVM 15.0.6, 128 bits)", Compositing::Cpu},
        {"softpipe", Compositing::Cpu},
        {"Software Rasterizer", Compositing::Cpu},
        {"Mesa X11 (swrast)", Compositing::Cpu},
        {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", Compositing::Cpu},
        {"zink (lavapipe)", Compositing::Cpu},
        {"Google SwiftShader", Compositing::Cpu},
        {"D3D12 (Microsoft Basic Render Driver)", Compositing::Cpu},
        {"GDI Generic", Compositing::Cpu},
        {"", Compositing::Cpu},
        {"   ", Compositing::Cpu},
        {std::nullopt, Compositing::Cpu},
        // real GPUs, also virtual ones backed by the host's GPU
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Compositing::Gpu},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", Compositing::Gpu},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", Compositing::Gpu},
        {"virgl (NVIDIA GeForce RTX 3060/PCIe/SSE2)", Compositing::Gpu},
        {"SVGA3D; build: RELEASE;  LLVM;", Compositing::Gpu},
        {"D3D12 (NVIDIA GeForce RTX 3060)", Compositing::Gpu},
    };
    // On failure the renderer text is printed, or "(none)" when it is absent.
    for (const auto& c : cases)
        EXPECT_EQ(compositing_for_renderer(c.renderer), c.expected) << (c.renderer ? *c.renderer : "(none)");
}

TEST(Compositing, PlatformFollowsTheToolkitsBackendChoice) {
    using P = std::optional<GlPlatform>;
    struct Case {
        const char* what;
        // Each env is given as backend setting, Wayland display name and X display name, in that
        // order, as the cases below fill them.
        DisplayEnv env;
        P expected;
    } cases[] = {
        {"X11 only", {std::nullopt, std::nullopt, ":99"}, GlPlatform::X11},
        {"Wayland first when both", {std::nullopt, "wayland-0", ":0"}, GlPlatform::Wayland},
        {"empty Wayland name is none", {std::nullopt, "", ":0"}, GlPlatform::X11},
        {"forced X11 under Wayland", {"x11", "wayland-0", ":0"}, GlPlatform::X11},
        {"list tried in order", {"wayland,x11", std::nullopt, ":0"}, GlPlatform::X11},
        {"star keeps the toolkit's order", {"*", "wayland-1", ":1"}, GlPlatform::Wayland},
        {"forced Wayland without a compositor", {"wayland", std::nullopt, ":0"}, std::nullopt},
        {"other backend only", {"broadway", "wayland-0", ":0"}, std::nullopt},
        {"no display at all", {std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
    };
    // The cases show that Wayland wins when both displays exist, an empty Wayland name counts as
    // none, a backend list is tried in order with the first available taken, "*" keeps the default
    // order, and a forced backend that is unavailable or is neither x11 nor wayland yields no
    // platform.
    for (const auto& c : cases) EXPECT_EQ(gl_platform_for(c.env), c.expected) << c.what;
}
