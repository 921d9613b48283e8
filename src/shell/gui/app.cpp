#include "shell/gui/app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_context.hpp"
#include "commands/dispatch.hpp"
#include "host/emulated/emulated_host.hpp"
#include "shell/acl.hpp"
#include "shell/assets.hpp"
#include "shell/compositing.hpp"
#include "shell/core/restart.hpp"
#include "shell/gui/gl_probe.hpp"
#include "shell/gui/program_class.hpp"
#include "shell/gui/tray.hpp"
#include "shell/gui/ui.hpp"
#include "shell/icon.hpp"
#include "shell/router.hpp"
#include "shell/scopes.hpp"
#include "shell/startup.hpp"
#include "shell/tray_model.hpp"
#include "tolv_config.hpp"
#include "util/settings.hpp"

namespace tolv::shell {
AssetTable embedded_page_assets();
}

namespace tolv::shell::gui {
namespace {

namespace fs = std::filesystem;

// A driver that has not named its renderer by then is taken as none.
constexpr std::chrono::milliseconds kGlProbeDeadline{2500};

constexpr const char* kAppScheme = "tolv";
constexpr const char* kAssetScheme = "tolv-asset";
constexpr const char* kPageOrigin = "tolv://localhost/";
constexpr const char* kPageOriginNoSlash = "tolv://localhost";
constexpr const char* kAssetPrefix = "tolv-asset://localhost/";
constexpr const char* kMessageHandler = "tolv";

// The opener's page-side hook: a primary click without Meta/Alt on a link
// that opens elsewhere (target _blank, or Ctrl/Shift held) goes to the
// desktop's default handler instead of the web view.
constexpr const char* kLinkHook = R"JS(
(() => {
  const post = (cmd, args) => window.webkit.messageHandlers.tolv.postMessage(JSON.stringify({cmd, args}));
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.target && e.target.closest ? e.target.closest('a') : null;
    if (!a || !a.href) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(a.href, location.href); } catch (_) { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    e.preventDefault();
    post('plugin:opener|open_url', {url: url.href}).catch(() => {});
  }, true);
})();
)JS";

// What build_app_context produces: fixed for the life of the process.
struct ShellContext {
    AssetTable assets;
    const std::array<std::uint8_t, kIconBytes>* icon = nullptr;
    std::span<const AclEntry> acl;
};

ShellContext build_app_context() {
    ShellContext c;
    c.assets = embedded_page_assets();
    c.icon = &kWindowIcon;
    c.acl = allowed_plugin_commands();
    return c;
}

GdkPixbuf* icon_pixbuf(const ShellContext& c) {
    // The pixbuf copies nothing: the icon bytes are static.
    return gdk_pixbuf_new_from_data(c.icon->data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize, kIconSize * 4,
                                    nullptr, nullptr);
}

class Shell final : public Ui {
public:
    Shell(ShellContext ctx, GlProbe gl) : ctx_(std::move(ctx)), gl_(gl) {}

    int run(int argc, char** argv) {
        for (int i = 0; i < argc; ++i) own_args_.emplace_back(argv[i]);
        // Registering here (rather than inside g_application_run) lets a
        // failure to reach the session's single-instance service end the
        // start-up with the fixed text.
        // An instance that is just exiting can still own the name when we
        // ask for it; it leaves without answering our call (NoReply), and by
        // then the bus has freed the name, so asking again makes us first.
        GError* err = nullptr;
        for (int attempt = 1;; ++attempt) {
            app_ = gtk_application_new(config::kIdentifier, G_APPLICATION_HANDLES_COMMAND_LINE);
            g_signal_connect(app_, "command-line",
                             G_CALLBACK(+[](GApplication*, GApplicationCommandLine* cl, gpointer s) {
                                 return static_cast<Shell*>(s)->on_command_line(cl);
                             }),
                             this);
            if (g_application_register(G_APPLICATION(app_), nullptr, &err)) {
                // Kept past the end of the loop, when the application has
                // already let go of it, for leave_bus.
                if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_)))
                    bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
                break;
            }
            g_object_unref(app_);
            if (attempt < 3 && g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)) {
                g_clear_error(&err);
                continue;
            }
            std::fprintf(stderr, "error while running the application: %s\n", err ? err->message : "unknown error");
            if (err) g_error_free(err);
            return 101;
        }
        int status = g_application_run(G_APPLICATION(app_), argc, argv);
        if (fatal_) {
            std::fprintf(stderr, "error while running the application: %s\n", fatal_->c_str());
            status = 101;
        } else if (exit_code_) {
            status = *exit_code_;
        }
        return status;
    }

    // ------------------------------------------------------------ Ui
    void post(std::function<void()> fn) override {
        auto* heap = new std::function<void()>(std::move(fn));
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            +[](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            heap, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    }

    void emit(std::string_view name, const Json& payload) override {
        std::string script = "window.__TOLV_EMIT__ && window.__TOLV_EMIT__(" + Json(std::string(name)).dump() + "," +
                             payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
        run_script(std::move(script));
    }

    void channel(std::uint64_t id, const Json& message) override {
        std::string script =
            "window.__TOLV_CHANNEL__ && window.__TOLV_CHANNEL__(" + std::to_string(id) + "," + message.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
        run_script(std::move(script));
    }

    GtkWindow* window() override { return window_; }
    GApplication* application() override { return G_APPLICATION(app_); }
    commands::AppContext& context() override { return *app_ctx_; }

    void exit(int code) override {
        exit_code_ = code;
        g_application_quit(G_APPLICATION(app_));
    }

    void restart() override {
        restart_ = true;
        exit(0);
    }

    bool restart_requested() const { return restart_; }

    // Gives the single-instance name back to the bus, and waits until the
    // bus has taken it: a start from now on is the first instance.
    // (The application's own release at its end is sent without waiting;
    // this call goes after it on the same connection.)
    void leave_bus() {
        if (!bus_) return;
        GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ReleaseName",
                                                  g_variant_new("(s)", config::kIdentifier), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (r) g_variant_unref(r);
    }

private:
    // ------------------------------------------------------------ start-up
    int on_command_line(GApplicationCommandLine* cl) {
        if (g_application_command_line_get_is_remote(cl)) {
            on_second_instance();
            return 0;
        }
        if (started_) return 0;
        started_ = true;
        auto settings = Settings::for_this_run();
        if (!settings) {
            fatal_ = settings.error();
            g_application_quit(G_APPLICATION(app_));
            return 101;
        }
        create_core(std::move(*settings));
        create_window();
        if (auto ok = app_setup(); !ok) {
            fatal_ = ok.error();
            g_application_quit(G_APPLICATION(app_));
            return 101;
        }
        return 0;
    }

    void create_core(Settings settings) {
        host_ = std::make_unique<host::EmulatedHost>(host::EmulatedHost::default_root());
        app_ctx_ = commands::make_app_context(*host_, std::move(settings));
        dispatcher_ = std::make_unique<commands::Dispatcher>(*app_ctx_);
        dispatcher_->start_up_work();
        router_ = std::make_unique<Router>(config::kWindowLabel,
                                           [this](commands::CommandRequest& req) { return dispatcher_->dispatch_command(req); });
        register_window_commands();
        register_services(*router_, *this);
    }

    Result<void> app_setup() {
        bool minimized = is_minimized_start(own_args_);
        if (window_) {
            if (minimized) {
                gtk_widget_hide(GTK_WIDGET(window_));
            } else {
                gtk_widget_show(GTK_WIDGET(window_));
                gtk_window_present(window_);
            }
        }
        return build_tray();
    }

    // ------------------------------------------------------------ window
    void create_window() {
        // The page is dark, so the window's native pieces (a <select>'s
        // list, file and message dialogs) take the theme's dark variant. Set
        // on this process's settings only; nothing is stored.
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
        // The window's class names the program as the desktop shows it;
        // GTK's own start-up has set it from the file name by now, also on
        // the display's hidden group-leader window.
        set_program_class(config::kProductName);
        window_ = GTK_WINDOW(gtk_application_window_new(app_));
        gtk_window_set_title(window_, config::kWindowTitle);
        gtk_window_set_default_size(window_, config::kWindowWidth, config::kWindowHeight);
        gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
        gtk_window_set_resizable(window_, TRUE);
        GdkPixbuf* icon = icon_pixbuf(ctx_);
        gtk_window_set_icon(window_, icon);
        g_object_unref(icon);
        // No system title bar, but client-side decorations stay on: an
        // empty, never-shown title bar keeps the shadow and the resize edges.
        GtkWidget* no_titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_window_set_titlebar(window_, no_titlebar);
        style_frame();
        g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer s) -> gboolean {
                             return static_cast<Shell*>(s)->handle_close_request();
                         }),
                         this);
        g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer s) {
                             auto* self = static_cast<Shell*>(s);
                             self->window_ = nullptr;
                             self->view_ = nullptr;
                         }),
                         this);

        automation_ = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
        webctx_ = create_web_context();
        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kMessageHandler, nullptr);
        g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                                        gpointer s) -> gboolean {
                             static_cast<Shell*>(s)->on_page_message(msg, reply);
                             return TRUE;
                         }),
                         this);
        WebKitUserScript* hook = webkit_user_script_new(kLinkHook, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, hook);
        webkit_user_script_unref(hook);
#if TOLV_DEMO_OVERRIDES
        if (auto moved = demo_page_settings_script(app_ctx_->settings, Settings::compiled()); !moved.empty()) {
            WebKitUserScript* given = webkit_user_script_new(moved.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                             nullptr);
            webkit_user_content_manager_add_script(ucm, given);
            webkit_user_script_unref(given);
        }
#endif

        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webctx_, "user-content-manager", ucm,
                                             "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
        g_object_unref(ucm);
        WebKitSettings* ws = webkit_web_view_get_settings(view_);
        if (compositing_for_renderer(gl_.renderer(kGlProbeDeadline)) == Compositing::Cpu) composite_on_cpu(ws);
        webkit_settings_set_enable_javascript(ws, TRUE);
        webkit_settings_set_javascript_can_open_windows_automatically(ws, FALSE);
        track_title_bar_drags();
        // Files and links dropped on the window are taken by the shell and
        // go no further: left to the web view, a drop loads the dropped file
        // in place of the page, and the window has no way back.
        g_signal_connect(view_, "drag-drop",
                         G_CALLBACK(+[](GtkWidget*, GdkDragContext* dc, gint, gint, guint time, gpointer) -> gboolean {
                             gtk_drag_finish(dc, FALSE, FALSE, time);
                             return TRUE;
                         }),
                         nullptr);
        // The page never opens windows of its own.
        g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                             return nullptr;
                         }),
                         nullptr);
        // The smallest size is the page's own; the frame round it comes on top.
        gtk_widget_set_size_request(GTK_WIDGET(view_), config::kWindowMinWidth, config::kWindowMinHeight);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show(GTK_WIDGET(view_));
        webkit_web_view_load_uri(view_, (std::string(kPageOrigin) + config::kWindowUrl).c_str());
    }

    // Only what changed repaints, on the CPU. View transitions need the
    // compositor (without it the new view stays blank), so the page is told
    // they are not there and switches screens without the cross-fade.
    static void composite_on_cpu(WebKitSettings* ws) {
        webkit_settings_set_hardware_acceleration_policy(ws, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        WebKitFeatureList* features = webkit_settings_get_all_features();
        for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
            WebKitFeature* f = webkit_feature_list_get(features, i);
            if (g_str_equal(webkit_feature_get_identifier(f), "ViewTransitions"))
                webkit_settings_set_feature_enabled(ws, f, FALSE);
        }
        webkit_feature_list_unref(features);
    }

    // No system frame. Round the page GTK keeps a few pixels of its own for
    // the resize edges; where the window manager leaves the shadow to the
    // compositor, GTK paints them as a light border. They are made dark, or
    // see-through while a compositor runs. Where GTK draws the shadow itself,
    // the shadow stays.
    void style_frame() {
        static constexpr const char* kFrameCss = R"CSS(
            window.tolv-main { background-color: #0a0506; }
            window.tolv-main.solid-csd decoration {
                background-color: #060304; border-color: #060304; box-shadow: none;
            }
            window.tolv-main.solid-csd.tolv-see-through decoration {
                background-color: transparent; border-color: transparent;
            }
        )CSS";
        GtkWidget* w = GTK_WIDGET(window_);
        GdkScreen* screen = gtk_widget_get_screen(w);
        // An alpha channel from the start, so a compositor that starts
        // later can show through too; without one it is simply not used.
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w, rgba);
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, kFrameCss, -1, nullptr);
        gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
        gtk_style_context_add_class(gtk_widget_get_style_context(w), "tolv-main");
        follow_compositor();
        g_signal_connect(screen, "composited-changed", G_CALLBACK(+[](GdkScreen*, gpointer s) {
                             static_cast<Shell*>(s)->follow_compositor();
                         }),
                         this);
    }

    void follow_compositor() {
        if (!window_) return;
        GtkWidget* w = GTK_WIDGET(window_);
        GdkScreen* screen = gtk_widget_get_screen(w);
        bool see_through = gdk_screen_is_composited(screen) && gtk_widget_get_visual(w) == gdk_screen_get_rgba_visual(screen);
        GtkStyleContext* sc = gtk_widget_get_style_context(w);
        if (see_through)
            gtk_style_context_add_class(sc, "tolv-see-through");
        else
            gtk_style_context_remove_class(sc, "tolv-see-through");
    }

    // A press on the title bar's background asks for a window move
    // (start_dragging). As with a system title bar, the move starts only once
    // the pointer travels with the button held: begun at the press, the
    // window manager's move would swallow the second press of a double
    // click, which toggles maximize.
    void track_title_bar_drags() {
        g_signal_connect(view_, "button-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventButton* ev, gpointer s) -> gboolean {
                             auto* self = static_cast<Shell*>(s);
                             if (ev->type != GDK_BUTTON_PRESS) return FALSE;  // the extra event of a double click
                             self->drag_armed_ = false;
                             self->last_motion_.since_press = false;
                             if (self->last_press_) gdk_event_free(self->last_press_);
                             self->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(ev));
                             return FALSE;
                         }),
                         this);
        g_signal_connect(view_, "button-release-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventButton* ev, gpointer s) -> gboolean {
                             auto* self = static_cast<Shell*>(s);
                             if (self->last_press_ && reinterpret_cast<GdkEventButton*>(self->last_press_)->button == ev->button)
                                 self->forget_press();
                             return FALSE;
                         }),
                         this);
        g_signal_connect(view_, "motion-notify-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventMotion* ev, gpointer s) -> gboolean {
                             auto* self = static_cast<Shell*>(s);
                             self->last_motion_.x_root = ev->x_root;
                             self->last_motion_.y_root = ev->y_root;
                             self->last_motion_.time = ev->time;
                             self->last_motion_.state = ev->state;
                             self->last_motion_.since_press = true;
                             self->move_if_dragged();
                             return FALSE;
                         }),
                         this);
    }

    void forget_press() {
        if (last_press_) gdk_event_free(last_press_);
        last_press_ = nullptr;
        drag_armed_ = false;
    }

    // Starts the armed move once the pointer, button still held, has left
    // the press point; also when it did so before the page's request came.
    void move_if_dragged() {
        if (!drag_armed_ || !last_press_ || !window_) return;
        auto* press = reinterpret_cast<GdkEventButton*>(last_press_);
        const Motion& m = last_motion_;
        if (!m.since_press) return;
        if (press->button < 1 || press->button > 5 || !(m.state & (GDK_BUTTON1_MASK << (press->button - 1)))) {
            forget_press();  // the release went elsewhere
            return;
        }
        if (!gtk_drag_check_threshold(GTK_WIDGET(view_), static_cast<gint>(press->x_root), static_cast<gint>(press->y_root),
                                      static_cast<gint>(m.x_root), static_cast<gint>(m.y_root)))
            return;
        // From the press point, so the window keeps its grip on the pointer.
        gtk_window_begin_move_drag(window_, static_cast<gint>(press->button), static_cast<gint>(press->x_root),
                                   static_cast<gint>(press->y_root), m.time);
        forget_press();  // the window manager has the pointer until the release
    }

    WebKitWebContext* create_web_context() {
        // Local storage lives in the user's data folder and survives restarts.
        std::string data = (fs::path(g_get_user_data_dir()) / config::kIdentifier / "webview").string();
        std::string cache = (fs::path(g_get_user_cache_dir()) / config::kIdentifier / "webview").string();
        WebKitWebsiteDataManager* dm = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                       "base-cache-directory", cache.c_str(), nullptr);
        WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(dm);
        g_object_unref(dm);
        webkit_web_context_register_uri_scheme(
            ctx, kAppScheme,
            +[](WebKitURISchemeRequest* r, gpointer s) { static_cast<Shell*>(s)->serve_page(r); }, this, nullptr);
        webkit_web_context_register_uri_scheme(
            ctx, kAssetScheme,
            +[](WebKitURISchemeRequest* r, gpointer s) { static_cast<Shell*>(s)->serve_local_file(r); }, this,
            nullptr);
        WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
        for (const char* scheme : {kAppScheme, kAssetScheme}) {
            webkit_security_manager_register_uri_scheme_as_secure(sm, scheme);
            webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme);
        }
        if (automation_) {
            webkit_web_context_set_automation_allowed(ctx, TRUE);
            g_signal_connect(ctx, "automation-started",
                             G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer s) {
                                 static_cast<Shell*>(s)->on_automation_started(session);
                             }),
                             this);
        }
        return ctx;
    }

    void on_automation_started(WebKitAutomationSession* session) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, config::kPackageName);
        webkit_application_info_set_version(info, config::kVersionMajor, config::kVersionMinor, config::kVersionPatch);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                             return static_cast<Shell*>(s)->view_;
                         }),
                         this);
    }

    // The close request of Alt+F4, the task bar or the page's close button.
    gboolean handle_close_request() {
        if (on_close_requested(app_ctx_->tray_prefs) == CloseDecision::HideAndVeto) {
            gtk_widget_hide(GTK_WIDGET(window_));
            return TRUE;
        }
        return FALSE;  // the window closes; it is the last one, so the loop ends
    }

    void show_main_window() {
        if (!window_) return;
        gtk_window_deiconify(window_);
        gtk_widget_show(GTK_WIDGET(window_));
        gtk_window_present(window_);
    }

    void on_second_instance() { show_main_window(); }

    // ------------------------------------------------------------ tray
    Result<void> build_tray() {
        GtkWidget* menu = gtk_menu_new();
        for (const auto& row : tray_menu()) {
            GtkWidget* item = row.separator ? gtk_separator_menu_item_new()
                                            : gtk_menu_item_new_with_label(std::string(row.text).c_str());
            if (!row.separator) {
                // Each row is an application action ("tray-open", ...), so the
                // session bus can choose it as the menu does (automation).
                std::string action = "tray-" + std::string(row.id);
                GSimpleAction* act = g_simple_action_new(action.c_str(), nullptr);
                g_object_set_data_full(G_OBJECT(act), "tolv-id", g_strdup(std::string(row.id).c_str()), g_free);
                g_signal_connect(act, "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer s) {
                                     auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(a), "tolv-id"));
                                     static_cast<Shell*>(s)->perform(on_tray_menu_event(id));
                                 }),
                                 this);
                g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(act));
                g_object_unref(act);
                g_object_set_data_full(G_OBJECT(item), "tolv-action", g_strdup(action.c_str()), g_free);
                g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer s) {
                                     auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(it), "tolv-action"));
                                     g_action_group_activate_action(G_ACTION_GROUP(static_cast<Shell*>(s)->app_), name,
                                                                    nullptr);
                                 }),
                                 this);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        }
        gtk_widget_show_all(menu);
        auto tray = TrayItem::publish(g_application_get_dbus_connection(G_APPLICATION(app_)), *ctx_.icon, kIconSize,
                                      GTK_MENU(menu), [this](const TrayIconEvent& e) { perform(on_tray_icon_event(e)); });
        if (!tray) return fail(tray.error());
        tray_ = std::move(*tray);
        return {};
    }

    void perform(TrayAction a) {
        switch (a) {
            case TrayAction::None: break;
            case TrayAction::ShowWindow: show_main_window(); break;
            case TrayAction::ShowWindowThenStatus:
                show_main_window();
                emit(kTrayStatusEvent, Json(nullptr));
                break;
            case TrayAction::Quit: exit(0); break;
        }
    }

    // ------------------------------------------------------------ bridge
    bool page_is_local() const {
        if (!view_) return false;
        const char* uri = webkit_web_view_get_uri(view_);
        return uri && g_str_has_prefix(uri, kPageOrigin);
    }

    void on_page_message(JSCValue* msg, WebKitScriptMessageReply* reply) {
        // The sender is checked before its message is even read.
        const bool local = page_is_local();
        std::string text;
        if (local) {
            char* s = jsc_value_is_string(msg) ? jsc_value_to_string(msg) : jsc_value_to_json(msg, 0);
            text = s ? s : "";
            g_free(s);
        }
        webkit_script_message_reply_ref(reply);
        JSCContext* jctx = jsc_value_get_context(msg);
        g_object_ref(jctx);
        router_->route_text(text, local, [this, reply, jctx](Result<Json> answer) {
            // Answers may come from worker threads; the web view is answered
            // on the main thread only.
            auto shared = std::make_shared<Result<Json>>(std::move(answer));
            post([reply, jctx, shared] {
                if (*shared) {
                    // The page receives the answer as compact JSON text and
                    // parses it itself.
                    std::string json = (*shared)->dump(-1, ' ', false, Json::error_handler_t::replace);
                    JSCValue* v = jsc_value_new_string(jctx, json.c_str());
                    webkit_script_message_reply_return_value(reply, v);
                    g_object_unref(v);
                } else {
                    webkit_script_message_reply_return_error_message(reply, shared->error().c_str());
                }
                webkit_script_message_reply_unref(reply);
                g_object_unref(jctx);
            });
        });
    }

    void run_script(std::string script) {
        post([this, script = std::move(script)] {
            if (view_)
                webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                    nullptr, nullptr, nullptr, nullptr);
        });
    }

    // ------------------------------------------------------------ schemes
    static void finish(WebKitURISchemeRequest* req, int status, const char* reason, GInputStream* body, gint64 length,
                       std::string_view type) {
        GInputStream* stream = body ? body : g_memory_input_stream_new();
        WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, body ? length : 0);
        webkit_uri_scheme_response_set_status(resp, status, reason);
        if (!type.empty()) webkit_uri_scheme_response_set_content_type(resp, std::string(type).c_str());
        SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        // Only the embedded page may read these answers, never a page that
        // was navigated to from elsewhere.
        soup_message_headers_append(h, "Access-Control-Allow-Origin", kPageOriginNoSlash);
        // Custom headers replace the response's own, so the type goes here too.
        if (!type.empty()) soup_message_headers_append(h, "Content-Type", std::string(type).c_str());
        webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership
        webkit_uri_scheme_request_finish_with_response(req, resp);
        g_object_unref(resp);
        g_object_unref(stream);
    }

    void serve_page(WebKitURISchemeRequest* req) {
        std::string key = asset_key_for_path(webkit_uri_scheme_request_get_path(req));
        auto data = ctx_.assets.read(key);
        if (!data) {
            finish(req, 404, "Not Found", nullptr, 0, "");
            return;
        }
        auto* bytes = new std::string(std::move(*data));
        gint64 len = static_cast<gint64>(bytes->size());
        GBytes* gb = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                                +[](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
        g_bytes_unref(gb);
        finish(req, 200, "OK", stream, len, content_type_for(key));
    }

    // tolv-asset://localhost/<percent-encoded path>: local files in scope.
    void serve_local_file(WebKitURISchemeRequest* req) {
        std::string uri = webkit_uri_scheme_request_get_uri(req);
        std::optional<std::string> path;
        if (uri.starts_with(kAssetPrefix)) {
            std::string rest = uri.substr(std::string_view(kAssetPrefix).size());
            rest = rest.substr(0, rest.find_first_of("?#"));
            path = percent_decode(rest);
        }
        auto native = path ? resolve_local_file(*path) : std::nullopt;
        if (!native) {
            finish(req, 403, "Forbidden", nullptr, 0, "");
            return;
        }
        GFile* f = g_file_new_for_path(native->c_str());
        GFileInputStream* in = g_file_read(f, nullptr, nullptr);
        g_object_unref(f);
        std::error_code ec;
        auto size = fs::file_size(*native, ec);
        if (!in || ec) {
            if (in) g_object_unref(in);
            finish(req, 404, "Not Found", nullptr, 0, "");
            return;
        }
        finish(req, 200, "OK", G_INPUT_STREAM(in), static_cast<gint64>(size), content_type_for(*path));
    }

    // The file on disk behind a Windows path, when the asset scope admits it
    // both as written and after links are followed.
    std::optional<fs::path> resolve_local_file(const std::string& path) {
        auto roots = scope_roots(*host_);
        if (!asset_scope_allows(roots, path)) return std::nullopt;
        auto native = host_->to_native(path);
        if (!native) return std::nullopt;
        std::error_code ec;
        fs::path real = fs::canonical(*native, ec);
        if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
        if (!asset_scope_allows(roots, host_->from_native(real))) return std::nullopt;
        return real;
    }

    // ------------------------------------------------------------ window plugin
    void register_window_commands() {
        auto win = [this](std::string name, std::function<Result<Json>(GtkWindow*)> body) {
            router_->add("plugin:window|" + name, [this, body](const nlohmann::json& args, Reply reply) {
                if (auto l = args.find("label"); l != args.end() && l->is_string() && *l != config::kWindowLabel) {
                    reply(fail("window not found"));
                    return;
                }
                if (!window_) {
                    reply(fail("window not found"));
                    return;
                }
                reply(body(window_));
            });
        };
        auto state = [](GtkWindow* w) {
            GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
            return gw ? gdk_window_get_state(gw) : GdkWindowState(0);
        };
        win("minimize", [](GtkWindow* w) -> Result<Json> {
            gtk_window_iconify(w);
            return Json(nullptr);
        });
        auto toggle = [](GtkWindow* w) -> Result<Json> {
            if (gtk_window_is_maximized(w))
                gtk_window_unmaximize(w);
            else
                gtk_window_maximize(w);
            return Json(nullptr);
        };
        win("toggle_maximize", toggle);
        win("internal_toggle_maximize", toggle);
        win("close", [](GtkWindow* w) -> Result<Json> {
            gtk_window_close(w);  // a normal close request
            return Json(nullptr);
        });
        win("start_dragging", [this](GtkWindow*) -> Result<Json> {
            if (!last_press_) return fail("no mouse button is pressed on the window");
            drag_armed_ = true;  // the move starts when the pointer travels
            move_if_dragged();
            return Json(nullptr);
        });
        win("is_maximized", [](GtkWindow* w) -> Result<Json> { return Json(bool(gtk_window_is_maximized(w))); });
        win("is_minimized", [state](GtkWindow* w) -> Result<Json> {
            return Json((state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0);
        });
        win("is_fullscreen", [state](GtkWindow* w) -> Result<Json> {
            return Json((state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
        });
        win("is_visible", [](GtkWindow* w) -> Result<Json> { return Json(bool(gtk_widget_get_visible(GTK_WIDGET(w)))); });
        win("is_focused", [](GtkWindow* w) -> Result<Json> { return Json(bool(gtk_window_is_active(w))); });
        win("is_decorated", [](GtkWindow*) -> Result<Json> { return Json(false); });
        win("is_resizable", [](GtkWindow* w) -> Result<Json> { return Json(bool(gtk_window_get_resizable(w))); });
        win("title", [](GtkWindow* w) -> Result<Json> { return Json(std::string(gtk_window_get_title(w))); });
        win("scale_factor", [](GtkWindow* w) -> Result<Json> {
            return Json(static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w))));
        });
        win("inner_size", [](GtkWindow* w) -> Result<Json> {
            int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
            GtkAllocation a;
            gtk_widget_get_allocation(gtk_bin_get_child(GTK_BIN(w)), &a);
            Json j = Json::object();
            j["width"] = a.width * scale;
            j["height"] = a.height * scale;
            return j;
        });

    }

    ShellContext ctx_;
    GlProbe gl_;
    std::vector<std::string> own_args_;
    GtkApplication* app_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitWebContext* webctx_ = nullptr;
    std::unique_ptr<TrayItem> tray_;
    GdkEvent* last_press_ = nullptr;  // the button press still held on the view
    bool drag_armed_ = false;
    struct Motion {
        double x_root = 0, y_root = 0;
        guint32 time = 0;
        guint state = 0;
        bool since_press = false;  // came after the press held now
    } last_motion_;
    bool started_ = false;
    bool automation_ = false;
    std::optional<std::string> fatal_;
    std::optional<int> exit_code_;
    bool restart_ = false;

    std::unique_ptr<host::EmulatedHost> host_;
    std::unique_ptr<commands::AppContext> app_ctx_;
    std::unique_ptr<commands::Dispatcher> dispatcher_;
    std::unique_ptr<Router> router_;
};

}  // namespace

int run(int argc, char** argv) {
    // The program's name where the desktop shows one (a window given no
    // title of its own, say), rather than its file name.
    g_set_application_name(config::kProductName);
    // The display's renderer is asked in parallel with the rest of the
    // start-up; only the web view's creation waits for it.
    GlProbe gl = GlProbe::start();
    // The configuration is built on its own thread with a large stack before
    // the shell exists.
    std::optional<ShellContext> ctx;
    auto built = run_on_own_thread(kContextThreadStack, "tolv-context", [&] { ctx = build_app_context(); });
    if (!built) {
        std::fprintf(stderr, "%s\n", built.error().c_str());
        return 101;
    }
    // The shell is never torn down: worker threads may still hold requests
    // when the loop ends, and the program does no exit work of its own (a
    // running task neither delays nor outlives the exit).
    auto* shell = new Shell(std::move(*ctx), gl);
    int code = shell->run(argc, argv);
    std::fflush(nullptr);
    if (shell->restart_requested()) {
        // The name is given back first, so the new image is the first
        // instance whatever the bus has still to notice.
        shell->leave_bus();
        std::vector<std::string> args(argv, argv + argc);
        auto again = restart_in_place(current_executable(), restart_arguments(args));
        std::fprintf(stderr, "cannot restart: %s\n", again.error().c_str());
        std::fflush(nullptr);
        ::_exit(101);
    }
    ::_exit(code);
}

}  // namespace tolv::shell::gui
