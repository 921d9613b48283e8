#pragma once
// What the shell's plugin services need from the window layer. Everything
// here is called on the GTK main thread unless noted.
#include <functional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "commands/app_context.hpp"
#include "shell/router.hpp"

namespace tolv::shell::gui {

class Ui {
public:
    virtual ~Ui() = default;
    // Runs `fn` on the GTK main thread (any thread may call this).
    virtual void post(std::function<void()> fn) = 0;
    // Event to every page view: window.__TOLV_EMIT__(name, payload). Any
    // thread; delivered in call order.
    virtual void emit(std::string_view name, const Json& payload) = 0;
    // Message on one of the page's channels: window.__TOLV_CHANNEL__(id, msg).
    // Any thread; delivered in call order.
    virtual void channel(std::uint64_t id, const Json& message) = 0;
    virtual GtkWindow* window() = 0;
    virtual GApplication* application() = 0;
    virtual commands::AppContext& context() = 0;
    // Ends the event loop; the process exits with `code`.
    virtual void exit(int code) = 0;
    // Ends the event loop and starts the program again in this process.
    virtual void restart() = 0;
};

// The shell's own services for the page (opener, dialogs, notifications,
// start with the system, process, download, updater).
void register_services(Router& router, Ui& ui);

}  // namespace tolv::shell::gui
