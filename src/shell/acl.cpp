/*
 * Holds the build-time table of plugin commands the page may call, and answers whether one call is
 * allowed. Each entry is built by the TOLV_ALLOW macro as the command "plugin:" plus the given
 * text, the window "main", and local_only set to true. allowed_plugin_commands hands out the table
 * itself, and check_plugin_acl scans it linearly for a matching entry. The table is constexpr, so
 * it is read-only, shared, and needs no setup or call order.
 */
#include "shell/acl.hpp"

#include <algorithm>
#include <array>

namespace tolv::shell {
namespace {

// String literal concatenation forms the command, so TOLV_ALLOW("window|close") gives
// "plugin:window|close". The macro is undefined right after the table so it stays local to it.
#define TOLV_ALLOW(name) AclEntry{"plugin:" name, "main", true}

// Order does not matter because lookup scans every entry. A command missing here is refused, and a
// duplicate entry changes nothing.
constexpr std::array kAllowed = {
    // app
    TOLV_ALLOW("app|bundle_type"), TOLV_ALLOW("app|identifier"), TOLV_ALLOW("app|name"),
    TOLV_ALLOW("app|register_listener"), TOLV_ALLOW("app|remove_listener"),
    TOLV_ALLOW("app|supports_multiple_windows"), TOLV_ALLOW("app|version"), TOLV_ALLOW("app|runtime_version"),
    // autostart
    TOLV_ALLOW("autostart|disable"), TOLV_ALLOW("autostart|enable"), TOLV_ALLOW("autostart|is_enabled"),
    // dialog
    TOLV_ALLOW("dialog|message"), TOLV_ALLOW("dialog|open"), TOLV_ALLOW("dialog|save"),
    // event
    TOLV_ALLOW("event|emit"), TOLV_ALLOW("event|emit_to"), TOLV_ALLOW("event|listen"), TOLV_ALLOW("event|unlisten"),
    // image
    TOLV_ALLOW("image|from_bytes"), TOLV_ALLOW("image|from_path"), TOLV_ALLOW("image|new"), TOLV_ALLOW("image|rgba"),
    TOLV_ALLOW("image|size"),
    // menu
    TOLV_ALLOW("menu|append"), TOLV_ALLOW("menu|create_default"), TOLV_ALLOW("menu|get"), TOLV_ALLOW("menu|insert"),
    TOLV_ALLOW("menu|is_checked"), TOLV_ALLOW("menu|is_enabled"), TOLV_ALLOW("menu|items"), TOLV_ALLOW("menu|new"),
    TOLV_ALLOW("menu|popup"), TOLV_ALLOW("menu|prepend"), TOLV_ALLOW("menu|remove"), TOLV_ALLOW("menu|remove_at"),
    TOLV_ALLOW("menu|set_accelerator"), TOLV_ALLOW("menu|set_as_app_menu"),
    TOLV_ALLOW("menu|set_as_help_menu_for_nsapp"), TOLV_ALLOW("menu|set_as_window_menu"),
    TOLV_ALLOW("menu|set_as_windows_menu_for_nsapp"), TOLV_ALLOW("menu|set_checked"), TOLV_ALLOW("menu|set_enabled"),
    TOLV_ALLOW("menu|set_icon"), TOLV_ALLOW("menu|set_text"), TOLV_ALLOW("menu|text"),
    // notification
    TOLV_ALLOW("notification|batch"), TOLV_ALLOW("notification|cancel"), TOLV_ALLOW("notification|check_permissions"),
    TOLV_ALLOW("notification|create_channel"), TOLV_ALLOW("notification|delete_channel"),
    TOLV_ALLOW("notification|get_active"), TOLV_ALLOW("notification|get_pending"),
    TOLV_ALLOW("notification|is_permission_granted"), TOLV_ALLOW("notification|list_channels"),
    TOLV_ALLOW("notification|notify"), TOLV_ALLOW("notification|permission_state"),
    TOLV_ALLOW("notification|register_action_types"), TOLV_ALLOW("notification|register_listener"),
    TOLV_ALLOW("notification|remove_active"), TOLV_ALLOW("notification|request_permission"),
    TOLV_ALLOW("notification|show"),
    // opener
    TOLV_ALLOW("opener|open_path"), TOLV_ALLOW("opener|open_url"), TOLV_ALLOW("opener|reveal_item_in_dir"),
    // path
    TOLV_ALLOW("path|basename"), TOLV_ALLOW("path|dirname"), TOLV_ALLOW("path|extname"), TOLV_ALLOW("path|is_absolute"),
    TOLV_ALLOW("path|join"), TOLV_ALLOW("path|normalize"), TOLV_ALLOW("path|resolve"),
    TOLV_ALLOW("path|resolve_directory"),
    // process
    TOLV_ALLOW("process|exit"), TOLV_ALLOW("process|restart"),
    // resources
    TOLV_ALLOW("resources|close"),
    // tray
    TOLV_ALLOW("tray|get_by_id"), TOLV_ALLOW("tray|new"), TOLV_ALLOW("tray|remove_by_id"), TOLV_ALLOW("tray|set_icon"),
    TOLV_ALLOW("tray|set_icon_as_template"), TOLV_ALLOW("tray|set_icon_with_as_template"),
    TOLV_ALLOW("tray|set_menu"), TOLV_ALLOW("tray|set_show_menu_on_left_click"),
    TOLV_ALLOW("tray|set_temp_dir_path"), TOLV_ALLOW("tray|set_title"), TOLV_ALLOW("tray|set_tooltip"),
    TOLV_ALLOW("tray|set_visible"),
    // updater
    TOLV_ALLOW("updater|check"), TOLV_ALLOW("updater|download"), TOLV_ALLOW("updater|download_and_install"),
    TOLV_ALLOW("updater|install"),
    // upload
    TOLV_ALLOW("upload|download"), TOLV_ALLOW("upload|upload"),
    // webview
    TOLV_ALLOW("webview|get_all_webviews"), TOLV_ALLOW("webview|internal_toggle_devtools"),
    TOLV_ALLOW("webview|webview_position"), TOLV_ALLOW("webview|webview_size"),
    // window: queries, plus minimize, toggle maximize, close and dragging
    TOLV_ALLOW("window|activity_name"), TOLV_ALLOW("window|available_monitors"), TOLV_ALLOW("window|close"),
    TOLV_ALLOW("window|current_monitor"), TOLV_ALLOW("window|cursor_position"), TOLV_ALLOW("window|get_all_windows"),
    TOLV_ALLOW("window|inner_position"), TOLV_ALLOW("window|inner_size"),
    TOLV_ALLOW("window|internal_toggle_maximize"), TOLV_ALLOW("window|is_always_on_top"),
    TOLV_ALLOW("window|is_closable"), TOLV_ALLOW("window|is_decorated"), TOLV_ALLOW("window|is_enabled"),
    TOLV_ALLOW("window|is_focused"), TOLV_ALLOW("window|is_fullscreen"), TOLV_ALLOW("window|is_maximizable"),
    TOLV_ALLOW("window|is_maximized"), TOLV_ALLOW("window|is_minimizable"), TOLV_ALLOW("window|is_minimized"),
    TOLV_ALLOW("window|is_resizable"), TOLV_ALLOW("window|is_visible"), TOLV_ALLOW("window|minimize"),
    TOLV_ALLOW("window|monitor_from_point"), TOLV_ALLOW("window|outer_position"), TOLV_ALLOW("window|outer_size"),
    TOLV_ALLOW("window|primary_monitor"), TOLV_ALLOW("window|scale_factor"), TOLV_ALLOW("window|scene_identifier"),
    TOLV_ALLOW("window|start_dragging"), TOLV_ALLOW("window|theme"), TOLV_ALLOW("window|title"),
    TOLV_ALLOW("window|toggle_maximize"),
};

#undef TOLV_ALLOW

}  // namespace

// Returns a view of the static table, so the span stays valid for the whole program.
std::span<const AclEntry> allowed_plugin_commands() { return kAllowed; }

// A call passes only when one entry matches both the name and the window label exactly, byte for
// byte. The label is compared by plain equality, so only "main" matches.
Result<void> check_plugin_acl(std::string_view name, std::string_view window_label, bool local_page) {
    auto it = std::find_if(kAllowed.begin(), kAllowed.end(), [&](const AclEntry& e) {
        // The last clause lets local_only entries through only for the embedded page. Every entry
        // here sets local_only, so a call with local_page false is always refused. Example: name
        // "plugin:window|minimize", label "main", local_page true passes; the same call with label
        // "settings" fails.
        return e.command == name && e.window == window_label && (local_page || !e.local_only);
    });
    // The refusal text repeats the requested name verbatim, for example "Command plugin:fs|read
    // not allowed by ACL". On success the result is empty.
    if (it == kAllowed.end()) return fail("Command " + std::string(name) + " not allowed by ACL");
    return {};
}

}  // namespace tolv::shell
