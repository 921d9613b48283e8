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

std::span<const TrayMenuRow> tray_menu() { return kMenu; }

TrayAction on_tray_menu_event(std::string_view id) {
    if (id == "open") return TrayAction::ShowWindow;
    if (id == "status") return TrayAction::ShowWindowThenStatus;
    if (id == "quit") return TrayAction::Quit;
    return TrayAction::None;
}

TrayAction on_tray_icon_event(const TrayIconEvent& ev) {
    if (ev.kind == IconEventKind::Click && ev.button == MouseButton::Left && ev.state == ButtonState::Released)
        return TrayAction::ShowWindow;
    return TrayAction::None;
}

CloseDecision on_close_requested(const commands::TrayPrefs& prefs) {
    return prefs.close_to_tray.load(std::memory_order_relaxed) ? CloseDecision::HideAndVeto : CloseDecision::LetClose;
}

}  // namespace tolv::shell
