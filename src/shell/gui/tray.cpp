/*
 * Publishes the program's tray icon on the session bus as a status-notifier item, with an embedded
 * legacy icon as the fallback. publish() checks the image, fills one State, registers the item
 * object whose vtable answers property reads and method calls from that State, exports the GTK
 * menu through a dbusmenu server, then owns a per-process bus name and watches for the watcher.
 * The two name callbacks set name_owned and watcher_present, and the item is registered with the
 * watcher only when both are true. While no watcher is present, the embedded status icon is shown
 * instead. Clicks from either path reach State, which pops up the menu on a right button and then
 * passes every click to the caller's handler.
 */
#include "shell/gui/tray.hpp"

#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tolv_config.hpp"

namespace tolv::shell::gui {

namespace {

// Names and object paths the item and its watcher are reached under. kMenuPath is both where the
// menu server is published and the value of the item's Menu property.
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// Introspection data for the item's interface. publish() parses it to get the interface info the
// vtable is registered against, so the methods and properties listed here are what the bus routes
// to call() and property().
constexpr const char* kItemXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// An empty array of (width, height, bytes) pixmaps, used for image properties the item leaves
// blank. The variant is floating, so the tuple or reply it is put into takes it.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

// Everything the bus and signal callbacks reach through their user-data pointer. It sits behind
// TrayItem's unique_ptr, so its address stays fixed while those callbacks are registered.
struct TrayItem::State {
    GDBusConnection* bus = nullptr;
    std::string bus_name;
    // The icon converted once at publish time into the bytes the IconPixmap property carries.
    std::vector<std::uint8_t> argb;
    // Not copied: embed_icon builds its pixbuf directly over these bytes, which is why the
    // caller's bytes must outlive the item.
    std::span<const std::uint8_t> rgba_icon;  // static
    int size = 0;
    GtkMenu* menu = nullptr;
    DbusmenuServer* menu_server = nullptr;
    ClickHandler on_click;
    // Registration handles. Zero means not registered, and the destructor releases only the
    // non-zero ones.
    guint object_id = 0;
    guint own_id = 0;
    guint watch_id = 0;
    // Set and cleared by the name callbacks. register_with_watcher needs both flags to be true.
    bool name_owned = false;
    bool watcher_present = false;
    // Created on the first watcher loss, and only hidden afterwards.
    GtkStatusIcon* embedded = nullptr;  // the older tray's icon, while no watcher runs

    GVariant* pixmaps() const {
        // One pixmap entry of size by size pixels. For a size of 32, that is 32·32·4 = 4096 argb
        // bytes.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        GVariant* one = g_variant_new("(ii@ay)", size, size, bytes);
        return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
    }

    // Returns a new floating variant for a declared property, or null for any other name; the
    // get-property callback turns null into UnknownProperty. The pixmap variant is rebuilt on
    // every read.
    GVariant* property(const char* name) const {
        std::string_view p(name);
        if (p == "Category") return g_variant_new_string("ApplicationStatus");
        if (p == "Id") return g_variant_new_string(std::string(kTrayId).c_str());
        if (p == "Title") return g_variant_new_string(config::kProductName);
        if (p == "Status") return g_variant_new_string("Active");
        if (p == "WindowId") return g_variant_new_int32(0);
        if (p == "IconPixmap") return pixmaps();
        if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return no_pixmaps();
        // The tooltip tuple is (icon name, icon pixmaps, title, description), and only the title
        // carries text.
        if (p == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), std::string(kTrayTooltip).c_str(), "");
        // The menu opens on a right click only; a left click is the item's own.
        if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        // Points hosts at the dbusmenu server that publish() sets up under the same path.
        if (p == "Menu") return g_variant_new_object_path(kMenuPath);
        // Named icons stay empty, so the icon travels only as the pixels of IconPixmap.
        if (p == "IconThemePath" || p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" ||
            p == "AttentionMovieName")
            return g_variant_new_string("");
        return nullptr;
    }

    // A host's request; `at` is where on the screen the click was.
    void call(const char* method, GVariant* at) {
        // tray_host_click maps the bus method name to a click. For a method it does not map, the
        // call ends here, after the empty reply the vtable has already sent.
        auto click = tray_host_click(method);
        if (!click) return;
        if (click->button == MouseButton::Right) {
            // A host that draws no menu of its own asks the item to show it,
            // there. No event of ours started it, so the menu gets one that
            // says where and with which pointer.
            gint x = 0, y = 0;
            // Parameters of any other shape leave the spot at 0,0.
            if (g_variant_is_of_type(at, G_VARIANT_TYPE("(ii)"))) g_variant_get(at, "(ii)", &x, &y);
            GdkWindow* root = gdk_screen_get_root_window(gdk_screen_get_default());
            GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
            // The event holds a reference to its window, which gdk_event_free below releases;
            // hence the extra ref on the root window.
            trigger->button.window = GDK_WINDOW(g_object_ref(root));
            trigger->button.button = 3;
            trigger->button.time = GDK_CURRENT_TIME;
            trigger->button.x_root = trigger->button.x = x;
            trigger->button.y_root = trigger->button.y = y;
            // Gives the event the default seat's pointer, because the click was seen by the host,
            // not by this process.
            gdk_event_set_device(trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
            GdkRectangle spot{x, y, 1, 1};
            // Anchors the menu's top-left corner to a 1×1 rectangle on the root window at the
            // reported point.
            gtk_menu_popup_at_rect(menu, root, &spot, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
            gdk_event_free(trigger);
        }
        // Runs after any popup, for every mapped button, right included.
        on_click(*click);
    }

    // A click on the embedded icon, as its button comes up.
    void clicked(const TrayIconEvent& click) {
        // Pops up at the current pointer with no trigger event, because the release has already
        // happened.
        if (click.button == MouseButton::Right) gtk_menu_popup_at_pointer(menu, nullptr);  // at the release
        on_click(click);
    }

    // Desktops whose tray predates the watcher embed an icon window instead
    // (XEmbed). That icon stands in while no watcher is on the bus.
    void embed_icon(bool shown) {
        // GtkStatusIcon is deprecated in GTK 3, and these macros silence that warning for this
        // function only.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (!shown) {
            // Hides the icon rather than destroying it, so the next watcher loss reuses the same
            // icon.
            if (embedded) gtk_status_icon_set_visible(embedded, FALSE);
            return;
        }
        if (!embedded) {
            // Wraps the caller's RGBA bytes without a destroy notify: alpha on, 8 bits per sample,
            // and a rowstride of size·4 (128 for 32 pixels).
            GdkPixbuf* pix = gdk_pixbuf_new_from_data(rgba_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
                                                      nullptr, nullptr);
            embedded = gtk_status_icon_new_from_pixbuf(pix);
            // The status icon keeps its own reference to the pixbuf, so the local one is dropped.
            g_object_unref(pix);
            // (No name: setting one re-creates the icon's window under way,
            // which GDK reports as a critical fault.)
            gtk_status_icon_set_title(embedded, config::kProductName);
            gtk_status_icon_set_tooltip_text(embedded, std::string(kTrayTooltip).c_str());
            // Its own signals fire on the press; clicks count as the button
            // comes up.
            g_signal_connect(embedded, "button-press-event",
                             G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton*, gpointer) -> gboolean { return TRUE; }),
                             nullptr);
            // Buttons 1, 2 and 3 become left, middle and right, and any other button is swallowed
            // without a click. State is passed as user data; the destructor unrefs the icon while
            // State still exists.
            g_signal_connect(embedded, "button-release-event",
                             G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* ev, gpointer p) -> gboolean {
                                 TrayIconEvent click;  // a click, released
                                 if (ev->button == 1)
                                     click.button = MouseButton::Left;
                                 else if (ev->button == 2)
                                     click.button = MouseButton::Middle;
                                 else if (ev->button == 3)
                                     click.button = MouseButton::Right;
                                 else
                                     return TRUE;
                                 static_cast<State*>(p)->clicked(click);
                                 return TRUE;
                             }),
                             this);
        }
        // Reached when the icon is first created and on every later watcher loss.
        gtk_status_icon_set_visible(embedded, TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }

    // The watcher takes the item once the name is ours; a watcher that
    // restarts forgets its items, so every appearance registers again.
    void register_with_watcher() {
        // Both name callbacks call this, so whichever of name acquisition and watcher appearance
        // happens second sends the registration.
        if (!name_owned || !watcher_present) return;
        // The item is named by its bus name. No reply is awaited, since the callback and its data
        // are null.
        g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                               nullptr, nullptr);
    }
};

// Fails without creating anything on a null bus or a bad image. Once the item exists, any later
// failure returns early, and the item's destructor releases whatever was already set, since each
// handle is non-zero only if it was obtained.
Result<std::unique_ptr<TrayItem>> TrayItem::publish(GDBusConnection* bus, std::span<const std::uint8_t> rgba, int size,
                                                    GtkMenu* menu, ClickHandler on_click) {
    if (!bus) return fail("tray icon: no session bus");
    // The length must be exactly size·size·4; for example, a size of 32 needs 4096 bytes.
    if (size <= 0 || rgba.size() != static_cast<std::size_t>(size) * size * 4) return fail("tray icon: bad image");
    std::unique_ptr<TrayItem> item(new TrayItem);
    item->s_ = std::make_unique<State>();
    State& s = *item->s_;
    s.bus = G_DBUS_CONNECTION(g_object_ref(bus));
    // The name is suffixed with the process id and 1; for example, pid 4242 gives …-4242-1.
    s.bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    s.argb = argb32_network_order(rgba);
    s.rgba_icon = rgba;
    s.size = size;
    // Sinks a floating menu or adds a reference to an owned one. Either way the item holds one
    // reference, which the destructor drops.
    s.menu = GTK_MENU(g_object_ref_sink(menu));
    s.on_click = std::move(on_click);

    // Static because the registration keeps a pointer to the vtable. The per-item State arrives as
    // user data.
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
            GDBusMethodInvocation* inv, gpointer p) {
            // The call is answered with an empty reply before it is acted on, so the host does not
            // wait on the popup or the handler.
            g_dbus_method_invocation_return_value(inv, nullptr);
            static_cast<State*>(p)->call(method, params);
        },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
            gpointer p) -> GVariant* {
            GVariant* v = static_cast<State*>(p)->property(name);
            if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
            return v;
        },
        nullptr,
        {},
    };
    GError* err = nullptr;
    // If parsing or registration fails, err carries the reason.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &err);
    if (node) {
        s.object_id = g_dbus_connection_register_object(bus, kItemPath,
                                                        g_dbus_node_info_lookup_interface(node, kItemInterface),
                                                        &vtable, &s, nullptr, &err);
        g_dbus_node_info_unref(node);
    }
    // object_id also stays 0 when parsing failed, so this one check covers both steps.
    if (s.object_id == 0) {
        std::string m = err ? err->message : "cannot be published";
        if (err) g_error_free(err);
        return fail("tray icon: " + m);
    }

    // Builds a dbusmenu tree that mirrors the GTK menu's items.
    DbusmenuMenuitem* root = dbusmenu_gtk_parse_menu_structure(GTK_WIDGET(s.menu));
    if (!root) return fail("tray menu: cannot be exported");
    s.menu_server = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(s.menu_server, root);
    // The server now holds the root, so the local reference is dropped.
    g_object_unref(root);

    // The name is requested only after the object and menu exist, so a watcher told about the name
    // finds both.
    s.own_id = g_bus_own_name_on_connection(
        bus, s.bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer p) {
            auto* st = static_cast<State*>(p);
            st->name_owned = true;
            st->register_with_watcher();
        },
        +[](GDBusConnection*, const gchar*, gpointer p) { static_cast<State*>(p)->name_owned = false; }, &s, nullptr);
    // If no watcher is on the bus, the vanished callback runs and shows the embedded icon. When
    // one appears later, the icon is hidden and the item registers.
    s.watch_id = g_bus_watch_name_on_connection(
        bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer p) {
            auto* st = static_cast<State*>(p);
            st->watcher_present = true;
            st->embed_icon(false);
            st->register_with_watcher();
        },
        +[](GDBusConnection*, const gchar*, gpointer p) {
            auto* st = static_cast<State*>(p);
            st->watcher_present = false;
            st->embed_icon(true);
        },
        &s, nullptr);
    return item;
}

// The watch and name go first, so no callback reaches State while it is being torn down. A
// TrayItem without State skips everything.
TrayItem::~TrayItem() {
    if (!s_) return;
    if (s_->watch_id) g_bus_unwatch_name(s_->watch_id);
    if (s_->own_id) g_bus_unown_name(s_->own_id);
    if (s_->object_id) g_dbus_connection_unregister_object(s_->bus, s_->object_id);
    if (s_->embedded) g_object_unref(s_->embedded);
    if (s_->menu_server) g_object_unref(s_->menu_server);
    if (s_->menu) g_object_unref(s_->menu);
    if (s_->bus) g_object_unref(s_->bus);
}

}  // namespace tolv::shell::gui
