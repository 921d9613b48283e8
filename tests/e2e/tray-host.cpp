// A minimal desktop tray for the end-to-end flows: it owns the session bus's
// StatusNotifierWatcher, takes the items that register with it, and reads an
// item's properties and menu or calls it, as a desktop's tray host does.
//
// One command per line on standard input, one JSON line per answer on
// standard output:
//   (at start)      {"ready":true} once the watcher's name is ours
//   (as they come)  {"registered":"<service>"} for each registration
//   item            {"id":..,"title":..,"status":..,"category":..,"itemIsMenu":..,"menu":..,
//                    "tooltip":{"title":..,"text":..},"icons":[{"width":..,"height":..,"bytes":..,
//                    "pixels":"<8 hex digits per pixel, as sent, rows from the top>"}]}
//   menu            {"rows":[{"id":..,"type":"standard"|"separator","label":..,"enabled":..,"visible":..}]}
//   call METHOD [X Y]  {"ok":true} after METHOD(X, Y) on the item (Activate, SecondaryActivate,
//                   ContextMenu; X and Y are 0 when not given)
//   click LABEL     {"ok":true} after the menu's "clicked" event on the row showing LABEL
// A failure answers {"error":"<text>"}.
#include <gio/gio.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// Introspection data for the watcher object. main parses it and registers its first interface, so
// watcher_call and watcher_property only receive the methods and properties named here, and GDBus
// checks incoming argument types against it first.
constexpr const char* kWatcherXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";

// The one registered item as the watcher learned it; bus_name and path are where every item and
// menu call is sent.
struct Item {
    std::string service;  // as registered
    // Destination of calls: the registered string itself, or the registering sender when that
    // string is an object path.
    std::string bus_name;
    // Object path of the item: "/StatusNotifierItem" unless the registration named a path.
    std::string path;
};

// Session connection, set once in main before any handler or command can run; call() and the
// watcher's signal both use it.
GDBusConnection* g_bus = nullptr;
// Empty until the first registration. Each later registration replaces it, so only the most recent
// item is ever read or called.
std::optional<Item> g_item;

// endl flushes each answer, so the driving flow sees the line at once and not when a buffer fills.
void say(const json& j) {
    std::cout << j.dump() << std::endl;
}

// Gives "" for a missing value or one that is not a string, so an absent or oddly typed property
// reads as empty text instead of tripping g_variant_get_string's type check.
std::string text_of(GVariant* v) {
    return v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
}

// Calls the item or its menu; the reply, or the error's text.
GVariant* call(const std::string& path, const char* iface, const char* method, GVariant* args, const char* reply_type,
               std::string& error) {
    GError* err = nullptr;
    // Blocks the main loop for up to 5000 ms, so no commands or registrations are handled
    // meanwhile. With a reply_type, a reply of any other type fails the call. A floating args is
    // consumed by the call.
    GVariant* r = g_dbus_connection_call_sync(g_bus, g_item->bus_name.c_str(), path.c_str(), iface, method, args,
                                              reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    // On failure the error's text goes into error and nullptr comes back; on success the caller
    // owns r and must unref it.
    if (!r) {
        error = err ? err->message : "call failed";
        if (err) g_error_free(err);
    }
    return r;
}

// Writes the four bytes in arrival order as uppercase hex: bytes FF 00 80 40 give "FF008040". buf
// holds the 8 digits plus the terminating NUL.
std::string pixel_hex(const guchar* p) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X", p[0], p[1], p[2], p[3]);
    return buf;
}

// Turns an a(iiay) icon list into one JSON entry per pixmap, in arrival order.
json pixmaps(GVariant* list) {
    json out = json::array();
    GVariantIter it;
    g_variant_iter_init(&it, list);
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    // Each @ay is a new reference to the byte array, released at the end of the loop body.
    while (g_variant_iter_next(&it, "(ii@ay)", &w, &h, &bytes)) {
        gsize n = 0;
        // Element size 1, so n is the byte count; it is reported as is even when it differs from
        // width*height*4.
        auto* data = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &n, 1));
        std::string hex;
        // Only whole 4-byte groups become pixels: with n = 10 the loop emits 2 pixels and drops
        // the last 2 bytes.
        for (gsize i = 0; i + 3 < n; i += 4) hex += pixel_hex(data + i);
        out.push_back({{"width", w}, {"height", h}, {"bytes", n}, {"pixels", hex}});
        g_variant_unref(bytes);
    }
    return out;
}

// Fetches every item property in one GetAll call and maps the ones a host shows onto the answer's
// keys.
json read_item() {
    if (!g_item) return {{"error", "no item registered"}};
    std::string error;
    GVariant* r = call(g_item->path, "org.freedesktop.DBus.Properties", "GetAll",
                       g_variant_new("(s)", "org.kde.StatusNotifierItem"), "(a{sv})", error);
    if (!r) return {{"error", error}};
    // props is the a{sv} dictionary. prop() returns a new reference or nullptr, so each lookup
    // below is released after use.
    GVariant* props = g_variant_get_child_value(r, 0);
    auto prop = [&](const char* name) { return g_variant_lookup_value(props, name, nullptr); };
    json out = json::object();
    // These four keys are always present in the answer, as "" when the property is missing or not
    // a string.
    for (auto [key, name] : {std::pair{"id", "Id"}, {"title", "Title"}, {"status", "Status"}, {"category", "Category"}}) {
        GVariant* v = prop(name);
        out[key] = text_of(v);
        if (v) g_variant_unref(v);
    }
    // ItemIsMenu, Menu, ToolTip and IconPixmap appear in the answer only when the item has them.
    if (GVariant* v = prop("ItemIsMenu")) {
        out["itemIsMenu"] = bool(g_variant_get_boolean(v));
        g_variant_unref(v);
    }
    if (GVariant* v = prop("Menu")) {
        // Menu is an object path; g_variant_get_string accepts that type as well as plain strings.
        out["menu"] = g_variant_get_string(v, nullptr);
        g_variant_unref(v);
    }
    if (GVariant* v = prop("ToolTip")) {
        const char *icon = nullptr, *title = nullptr, *text = nullptr;
        GVariant* pix = nullptr;
        // The tooltip is (icon name, pixmaps, title, text). The & forms borrow strings from v, so
        // title and text are copied into out before v is released; the icon name and pixmaps are
        // not reported.
        g_variant_get(v, "(&s@a(iiay)&s&s)", &icon, &pix, &title, &text);
        out["tooltip"] = {{"title", title}, {"text", text}};
        g_variant_unref(pix);
        g_variant_unref(v);
    }
    if (GVariant* v = prop("IconPixmap")) {
        out["icons"] = pixmaps(v);
        g_variant_unref(v);
    }
    g_variant_unref(props);
    g_variant_unref(r);
    return out;
}

// Reads only the Menu property. Get wraps the value in a variant, which is unboxed here before the
// path is copied out.
std::optional<std::string> menu_path(std::string& error) {
    GVariant* r = call(g_item->path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)", error);
    if (!r) return std::nullopt;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    std::string path = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    g_variant_unref(r);
    return path;
}

// The menu's top rows, as a host draws them.
json read_menu(std::string& path_out) {
    if (!g_item) return {{"error", "no item registered"}};
    std::string error;
    auto path = menu_path(error);
    if (!path) return {{"error", error}};
    // Hands back the menu path so click_row sends its Event to the same object that gave the rows.
    path_out = *path;
    const gchar* none[] = {nullptr};
    // Parent 0 is the root and depth -1 asks for the whole tree; the empty name list asks for
    // every property. Only the root's direct children become rows below.
    GVariant* r = call(*path, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, none),
                       "(u(ia{sv}av))", error);
    if (!r) return {{"error", error}};
    guint revision = 0;
    GVariant* root = nullptr;
    g_variant_get(r, "(u@(ia{sv}av))", &revision, &root);
    // The root's third field holds its children, each boxed in a variant.
    GVariant* children = g_variant_get_child_value(root, 2);
    json rows = json::array();
    GVariantIter it;
    g_variant_iter_init(&it, children);
    GVariant* boxed = nullptr;
    while (g_variant_iter_next(&it, "v", &boxed)) {
        gint32 id = 0;
        GVariant* props = nullptr;
        GVariant* sub = nullptr;
        g_variant_get(boxed, "(i@a{sv}@av)", &id, &props, &sub);
        // Defaults for properties the menu leaves out: a row is standard, unlabeled, enabled and
        // visible unless its properties say otherwise.
        json row = {{"id", id}, {"type", "standard"}, {"label", ""}, {"enabled", true}, {"visible", true}};
        const char* s = nullptr;
        gboolean b = FALSE;
        // g_variant_lookup returns FALSE when the key is missing or has another type, so such a
        // property keeps its default.
        if (g_variant_lookup(props, "type", "&s", &s)) row["type"] = s;
        if (g_variant_lookup(props, "label", "&s", &s)) row["label"] = s;
        if (g_variant_lookup(props, "enabled", "b", &b)) row["enabled"] = bool(b);
        if (g_variant_lookup(props, "visible", "b", &b)) row["visible"] = bool(b);
        rows.push_back(row);
        g_variant_unref(props);
        g_variant_unref(sub);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(r);
    return {{"rows", rows}};
}

// Reads the menu afresh, so the row ids and path match what the menu shows at this moment.
json click_row(const std::string& label) {
    std::string path;
    json menu = read_menu(path);
    if (menu.contains("error")) return menu;
    // The first row whose label equals LABEL exactly is clicked; later rows with the same label
    // never are.
    for (const auto& row : menu["rows"]) {
        if (row["label"] != label) continue;
        std::string error;
        // Event takes (id, event name, data, timestamp); here data is an int32 0 and the timestamp
        // is 0.
        GVariant* r = call(path, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", row["id"].get<gint32>(), "clicked", g_variant_new_int32(0), 0u),
                           nullptr, error);
        if (!r) return {{"error", error}};
        g_variant_unref(r);
        return {{"ok", true}};
    }
    return {{"error", "no row " + label}};
}

json call_item(const std::string& line) {
    if (!g_item) return {{"error", "no item registered"}};
    // line has already lost "call "; the text up to the first space is the method name.
    std::string method = line.substr(0, line.find(' '));
    int x = 0, y = 0;
    // Missing or unparsable numbers leave x and y at 0: "Activate 10" gives x = 10, y = 0.
    if (auto sp = line.find(' '); sp != std::string::npos) std::sscanf(line.c_str() + sp, "%d %d", &x, &y);
    std::string error;
    // Any method name is sent as given with (ii) arguments; the item's own reply or error decides
    // the answer.
    GVariant* r = call(g_item->path, "org.kde.StatusNotifierItem", method.c_str(), g_variant_new("(ii)", x, y),
                       nullptr, error);
    if (!r) return {{"error", error}};
    g_variant_unref(r);
    return {{"ok", true}};
}

void command(const std::string& line) {
    // Only a sink for read_menu's output parameter.
    std::string path;
    // Commands match exactly, so "item " with a trailing space falls through to unknown.
    if (line == "item")
        say(read_item());
    else if (line == "menu")
        say(read_menu(path));
    else if (line.starts_with("call "))
        say(call_item(line.substr(5)));
    else if (line.starts_with("click "))
        say(click_row(line.substr(6)));
    else
        say({{"error", "unknown command " + line}});
}

// Only RegisterStatusNotifierItem changes state; every call, RegisterStatusNotifierHost included,
// gets an empty reply.
void watcher_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                  GVariant* params, GDBusMethodInvocation* inv, gpointer) {
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
        const char* service = nullptr;
        g_variant_get(params, "(&s)", &service);
        Item item{service, service, "/StatusNotifierItem"};
        // A registration names either a bus name or an object path. For a path the item lives on
        // the sender's connection: "/a/b" from ":1.42" is then called at ":1.42", "/a/b".
        if (service[0] == '/') {
            item.bus_name = sender;
            item.path = service;
        }
        g_item = item;
        // A null destination broadcasts the signal; the registered string goes out as given, path
        // or name.
        g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemRegistered", g_variant_new("(s)", service), nullptr);
        say({{"registered", service}});
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
}

// The item list holds at most the current item, the host always reads as registered, and the
// protocol version is 0.
GVariant* watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                           gpointer) {
    std::string_view p(name);
    if (p == "RegisteredStatusNotifierItems") {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        if (g_item) g_variant_builder_add(&b, "s", g_item->service.c_str());
        return g_variant_builder_end(&b);
    }
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    return nullptr;
}

}  // namespace

int main() {
    GError* err = nullptr;
    g_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!g_bus) {
        say({{"error", err ? err->message : "no session bus"}});
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // Only method calls and property reads are handled; no set_property handler is given.
    static const GDBusInterfaceVTable vtable = {watcher_call, watcher_property, nullptr, {}};
    // The object is exported before the name is requested, so a client that sees the name can
    // already reach the watcher.
    if (!g_dbus_connection_register_object(g_bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr,
                                           nullptr, &err)) {
        say({{"error", err->message}});
        return 1;
    }
    // Ownership is settled later on the main loop: "ready" is printed only once the name is
    // acquired, and losing or never getting it ends the process with status 1.
    g_bus_own_name_on_connection(
        g_bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer) { say({{"ready", true}}); },
        [](GDBusConnection*, const gchar*, gpointer) {
            say({{"error", "the watcher's name is taken"}});
            std::exit(1);
        },
        nullptr, nullptr);

    // Descriptor 0 is standard input; the watch fires on the main loop for new input or a hangup.
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(
        in, GIOCondition(G_IO_IN | G_IO_HUP),
        [](GIOChannel* ch, GIOCondition, gpointer) -> gboolean {
            gchar* line = nullptr;
            gsize len = 0;
            // Reads one line per wakeup; any status other than NORMAL, end of file included, ends
            // the process with status 0.
            GIOStatus st = g_io_channel_read_line(ch, &line, &len, nullptr, nullptr);
            if (st != G_IO_STATUS_NORMAL) std::exit(0);  // the flow has ended
            std::string text(line, len);
            g_free(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            if (!text.empty()) command(text);
            return TRUE;
        },
        nullptr);
    // The loop is never quit; the process ends only through exit.
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
