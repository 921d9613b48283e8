/*
 * Turns tray menu ids, icon clicks, tray-host requests and main-window close requests into
 * TrayAction or CloseDecision values, and converts icon pixels for tray hosts. Nothing here
 * touches a window. A host request goes through tray_host_click and then on_tray_icon_event, so of
 * the three clicks it can yield, only the left one shows the window.
 */
#include "shell/tray_model.hpp"

#include <array>

namespace tolv::shell {

namespace {
constexpr std::array<TrayMenuRow, 4> kMenu = {{
    {"open", "Abrir", false},
    {"status", "Estado del servidor", false},
    {"", "", true},
    {"quit", "Salir", false},
}};
}

// The rows are a namespace-scope constant, so the returned span stays valid for the whole program.
std::span<const TrayMenuRow> tray_menu() { return kMenu; }

TrayAction on_tray_menu_event(std::string_view id) {
    if (id == "open") return TrayAction::ShowWindow;
    if (id == "status") return TrayAction::ShowWindowThenStatus;
    if (id == "quit") return TrayAction::Quit;
    return TrayAction::None;
}

// A middle or right click, a press, or any other event kind gives None.
TrayAction on_tray_icon_event(const TrayIconEvent& ev) {
    if (ev.kind == IconEventKind::Click && ev.button == MouseButton::Left && ev.state == ButtonState::Released)
        return TrayAction::ShowWindow;
    return TrayAction::None;
}

std::optional<TrayIconEvent> tray_host_click(std::string_view method) {
    if (method == "Activate") return TrayIconEvent{IconEventKind::Click, MouseButton::Left, ButtonState::Released};
    if (method == "SecondaryActivate")
        return TrayIconEvent{IconEventKind::Click, MouseButton::Middle, ButtonState::Released};
    if (method == "ContextMenu") return TrayIconEvent{IconEventKind::Click, MouseButton::Right, ButtonState::Released};
    return std::nullopt;
}

// The output is the input length rounded down to whole pixels, so 1 to 3 trailing bytes are
// dropped. Each pixel moves alpha to the front: RGBA 10,20,30,255 becomes 255,10,20,30.
std::vector<std::uint8_t> argb32_network_order(std::span<const std::uint8_t> rgba) {
    std::vector<std::uint8_t> out(rgba.size() / 4 * 4);
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        out[i] = rgba[i + 3];
        out[i + 1] = rgba[i];
        out[i + 2] = rgba[i + 1];
        out[i + 3] = rgba[i + 2];
    }
    return out;
}

CloseDecision on_close_requested(const commands::TrayPrefs& prefs) {
    // A relaxed load is enough because only this one flag is read and no other data depends on it.
    return prefs.close_to_tray.load(std::memory_order_relaxed) ? CloseDecision::HideAndVeto : CloseDecision::LetClose;
}

}  // namespace tolv::shell
