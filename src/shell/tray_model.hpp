#pragma once
// The tray menu and what the tray and the window's close requests do, as
// plain decisions; the window layer carries them out.
#include <span>
#include <string_view>

#include "commands/app_context.hpp"

namespace tolv::shell {

struct TrayMenuRow {
    std::string_view id;  // empty for the separator
    std::string_view text;
    bool separator = false;
};

inline constexpr std::string_view kTrayId = "main-tray";
inline constexpr std::string_view kTrayTooltip = "Tolvanique Launcher";
inline constexpr std::string_view kTrayStatusEvent = "tray://status";

std::span<const TrayMenuRow> tray_menu();

enum class TrayAction { None, ShowWindow, ShowWindowThenStatus, Quit };

// The chosen menu item by id.
TrayAction on_tray_menu_event(std::string_view id);

enum class IconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Pressed, Released };

struct TrayIconEvent {
    IconEventKind kind = IconEventKind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Released;
};

// Only a left click, as the button comes up, shows the window.
TrayAction on_tray_icon_event(const TrayIconEvent& ev);

enum class CloseDecision { LetClose, HideAndVeto };

// A close request on the main window.
CloseDecision on_close_requested(const commands::TrayPrefs& prefs);

}  // namespace tolv::shell
