#pragma once
// The tray icon as the desktop's tray protocol has it: a StatusNotifierItem
// on the session bus, its menu exported over dbusmenu, registered with the
// desktop's StatusNotifierWatcher whenever one is (or later comes) on the bus.
// While no watcher runs, an icon embedded in an older tray stands in.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "shell/tray_model.hpp"
#include "util/result.hpp"

namespace tolv::shell::gui {

class TrayItem {
public:
    // Called on the main thread for each click a tray host reports.
    using ClickHandler = std::function<void(const TrayIconEvent&)>;

    // Publishes the item with a square RGBA icon of `size` pixels (static
    // bytes) and `menu` (kept by the item; trays show it on a right click).
    static Result<std::unique_ptr<TrayItem>> publish(GDBusConnection* bus, std::span<const std::uint8_t> rgba, int size,
                                                     GtkMenu* menu, ClickHandler on_click);
    ~TrayItem();
    TrayItem(const TrayItem&) = delete;
    TrayItem& operator=(const TrayItem&) = delete;

private:
    TrayItem() = default;
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace tolv::shell::gui
