#pragma once
// The tray menu and what the tray and the window's close requests do, as
// plain decisions; the window layer carries them out.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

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

// A tray host's request on the item ("Activate", "SecondaryActivate",
// "ContextMenu", "Scroll") as the click the player made: the primary action
// is a left click, the secondary one a middle click, the menu request a
// right click; each reaches the item once the button has come up. Anything
// else is no click.
std::optional<TrayIconEvent> tray_host_click(std::string_view method);

// Icon pixels as tray hosts take them: 32-bit ARGB in network byte order,
// from 8-bit RGBA rows.
std::vector<std::uint8_t> argb32_network_order(std::span<const std::uint8_t> rgba);

enum class CloseDecision { LetClose, HideAndVeto };

// A close request on the main window.
CloseDecision on_close_requested(const commands::TrayPrefs& prefs);

}  // namespace tolv::shell
