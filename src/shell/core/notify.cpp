/*
 * Sends desktop notifications to the freedesktop notification service over D-Bus. Each public call
 * opens its own connection through connect and makes one blocking call through call. The
 * connection is released when the returned handle goes out of scope. Permission is simply whether
 * GetCapabilities answers, and notify sends one Notify call and discards the id it returns.
 */
#include "shell/core/notify.hpp"

#include <gio/gio.h>

#include <memory>

namespace tolv::shell {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kTimeoutMs = 5000;

using Conn = std::unique_ptr<GDBusConnection, decltype(&g_object_unref)>;

// With an address, a private connection is opened that authenticates as a client and registers as
// a bus client so names can be called; without one, the shared session bus is used.
Result<Conn> connect(const std::optional<std::string>& address) {
    GError* err = nullptr;
    GDBusConnection* c = nullptr;
    if (address)
        c = g_dbus_connection_new_for_address_sync(
            address->c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
    else
        c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!c) {
        std::string m = err ? err->message : "no session bus";
        if (err) g_error_free(err);
        return fail(m);
    }
    return Conn(c, g_object_unref);
}

Result<GVariant*> call(GDBusConnection* c, const char* method, GVariant* params, const char* reply_type) {
    GError* err = nullptr;
    // Blocks for up to five seconds, and a reply whose shape differs from reply_type counts as a
    // failure. The caller owns the returned variant and must unref it.
    GVariant* r = g_dbus_connection_call_sync(c, kName, kPath, kName, method, params, G_VARIANT_TYPE(reply_type),
                                              G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &err);
    if (!r) {
        std::string m = err ? err->message : "notification service failed";
        if (err) g_error_free(err);
        return fail(m);
    }
    return r;
}

}  // namespace

Notifier::Notifier(std::string app_name, std::optional<std::string> bus_address)
    : app_name_(std::move(app_name)), address_(std::move(bus_address)) {}

bool Notifier::permission_granted() {
    auto c = connect(address_);
    if (!c) return false;
    auto r = call(c->get(), "GetCapabilities", nullptr, "(as)");
    if (!r) return false;
    g_variant_unref(*r);
    return true;
}

std::string Notifier::request_permission() { return permission_granted() ? "granted" : "denied"; }

Result<void> Notifier::notify(const std::string& title, const std::string& body) {
    auto c = connect(address_);
    if (!c) return fail(c.error());
    GVariantBuilder actions, hints;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // Replaces-id 0 asks for a new notification; the icon is empty, there are no actions or hints,
    // and expiry -1 leaves the timeout to the service. The floating params are consumed by the
    // call.
    GVariant* params = g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, "", title.c_str(), body.c_str(),
                                     &actions, &hints, -1);
    auto r = call(c->get(), "Notify", params, "(u)");
    if (!r) return fail(r.error());
    g_variant_unref(*r);
    return {};
}

}  // namespace tolv::shell
