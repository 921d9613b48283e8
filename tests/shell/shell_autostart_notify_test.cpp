// Start with the system in a throwaway HOME, and notifications through a
// fake notification service on a private session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "shell/core/autostart.hpp"
#include "shell/core/notify.hpp"

namespace fs = std::filesystem;
using namespace tolv::shell;

namespace {

// Reads the whole file as text; a file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Points XDG_CONFIG_HOME at a fresh folder for one test.
class ThrowawayConfig {
public:
    ThrowawayConfig() {
        // The folder name carries the process id so parallel test processes do not share it;
        // remove_all first clears anything an earlier run with the same id left behind.
        dir_ = fs::temp_directory_path() / ("tolv-xdg-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The previous value, if any, is kept so the destructor can put it back; when none was set
        // the variable is removed again instead.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
        ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    ~ThrowawayConfig() {
        if (old_)
            ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        // Runs after the variable is restored, and deletes any autostart entries the test wrote.
        fs::remove_all(dir_);
    }
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
    // Stays empty when the variable was unset, which the destructor treats differently from a
    // variable set to an empty string.
    std::optional<std::string> old_;
};

}  // namespace

TEST(Autostart, EnableQueryDisableRoundTrip) {
    ThrowawayConfig cfg;
    Autostart a("Tolvanique Launcher", "/opt/Tolvanique Launcher/bin/tolvanique-launcher", {"--minimized"});
    // The entry lives under $XDG_CONFIG_HOME/autostart, and its file name replaces the space in
    // the app name with a hyphen.
    EXPECT_EQ(a.entry_path(), cfg.dir() / "autostart" / "Tolvanique-Launcher.desktop");
    ASSERT_EQ(a.is_enabled(), false);
    ASSERT_TRUE(a.enable().has_value());
    EXPECT_EQ(a.is_enabled(), true);
    std::string entry = slurp(a.entry_path());
    EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(entry.find("Type=Application\n"), std::string::npos);
    EXPECT_NE(entry.find("Exec=\"/opt/Tolvanique Launcher/bin/tolvanique-launcher\" \"--minimized\"\n"), std::string::npos)
        << entry;
    // Enabling again writes the same file, so the folder still holds exactly one entry.
    ASSERT_TRUE(a.enable().has_value());  // again: still one entry
    EXPECT_EQ(std::distance(fs::directory_iterator(cfg.dir() / "autostart"), fs::directory_iterator()), 1);
    ASSERT_TRUE(a.disable().has_value());
    EXPECT_EQ(a.is_enabled(), false);
    EXPECT_TRUE(a.disable().has_value());  // disabling twice is fine

    // An entry the desktop switched off does not count as enabled.
    ASSERT_TRUE(a.enable().has_value());
    // Appending Hidden=true switches the entry off the way a desktop does, so is_enabled has to
    // read the file, not only check that it exists.
    std::ofstream(a.entry_path(), std::ios::app) << "Hidden=true\n";
    EXPECT_EQ(a.is_enabled(), false);
}

TEST(Autostart, ExecLineQuoting) {
    Autostart a("x", "/home/a b/$HOME/\"q\"/back\\slash/100%", {"--minimized"});
    // Each argument is wrapped in double quotes; backslash, double quote and $ get a backslash in
    // front, and % is doubled, so "100%" becomes "100%%".
    EXPECT_EQ(a.exec_line(), R"("/home/a b/\$HOME/\"q\"/back\\slash/100%%" "--minimized")");
}

namespace {

// A private session bus with a fake notification service on it.
class FakeNotificationBus {
public:
    FakeNotificationBus() {
        int out[2];
        // The pipe carries the daemon's standard output back to this process so the address it
        // prints can be read.
        EXPECT_EQ(::pipe(out), 0);
        pid_ = ::fork();
        // In the child, standard output becomes the pipe's write end before exec; _exit(127) runs
        // only if exec fails, and skips the test process's exit handlers in the child.
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address", nullptr);
            ::_exit(127);
        }
        ::close(out[1]);
        // Reads byte by byte up to the first newline, since --print-address writes the address as
        // one line; if the daemon never starts, the read ends at end of file and the address stays
        // empty, which the test checks.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        address_ = line;
    }
    ~FakeNotificationBus() {
        // The loop must be quit before join, because serve blocks in g_main_loop_run until it is.
        if (loop_) {
            g_main_loop_quit(loop_);
            server_.join();
            g_main_loop_unref(loop_);
        }
        // Stops the daemon and reaps it, so no child process or bus is left behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& address() const { return address_; }

    // Starts the service and waits until it owns its name.
    void start_service() {
        // The service answers on its own thread with its own main context, so method calls are
        // served while the test thread blocks inside Notifier calls.
        server_ = std::thread([this] { serve(); });
        std::unique_lock lk(mu_);
        // serve sets one of the two flags under mu_ before notifying, so the predicate covers both
        // success and failure and a wake-up cannot be missed.
        cv_.wait(lk, [&] { return owned_ || failed_; });
        ASSERT_TRUE(owned_);
    }

    // Returns a copy under the lock, since calls_ is appended from the service thread.
    std::vector<std::vector<std::string>> calls() {
        std::lock_guard lk(mu_);
        return calls_;
    }

private:
    void serve() {
        GMainContext* ctx = g_main_context_new();
        // Made the thread default so the connection and its method dispatch attach to this
        // context, the one loop_ runs.
        g_main_context_push_thread_default(ctx);
        loop_ = g_main_loop_new(ctx, FALSE);
        GError* err = nullptr;
        // The message-bus flag makes the connection register with the bus and get a unique name,
        // which it needs before asking for a well-known name.
        GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        // Declares the two methods the client may call; Notify takes app name, replaces id, icon,
        // summary, body, actions, hints and timeout, in the order the handler unpacks them.
        static const char* xml = R"(<node><interface name="org.freedesktop.Notifications">
            <method name="GetCapabilities"><arg type="as" direction="out"/></method>
            <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
              <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
              <arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
              <arg type="u" direction="out"/></method></interface></node>)";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        // Only the method-call slot is filled; property get and set stay null, and the unary +
        // turns the captureless lambda into a plain function pointer.
        static const GDBusInterfaceVTable vtable = {
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                GDBusMethodInvocation* inv, gpointer self) {
                auto* bus = static_cast<FakeNotificationBus*>(self);
                // GetCapabilities answers with a single capability, "body".
                if (std::string(method) == "GetCapabilities") {
                    const gchar* caps[] = {"body", nullptr};
                    g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
                    return;
                }
                const gchar *app, *icon, *summary, *body;
                guint32 replaces;
                gint32 timeout;
                // "&s" borrows strings from params without copying, and nullptr skips the actions
                // array and hints dictionary; only app name, summary and body are recorded.
                g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr,
                              nullptr, &timeout);
                {
                    std::lock_guard lk(bus->mu_);
                    bus->calls_.push_back({app, summary, body});
                }
                // Every Notify is answered with the id 7.
                g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 7u));
            },
            nullptr, nullptr, {nullptr}};
        // The object is registered before the name is requested, so a client that sees the name
        // also finds the object behind it.
        bool ok = conn && g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications",
                                                            info->interfaces[0], &vtable, this, nullptr, nullptr);
        if (ok) {
            GVariant* r = g_dbus_connection_call_sync(
                conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            // Success here means only that the call returned; the reply code inside r is not
            // examined.
            ok = r != nullptr;
            if (r) g_variant_unref(r);
        }
        {
            std::lock_guard lk(mu_);
            owned_ = ok;
            failed_ = !ok;
        }
        cv_.notify_all();
        // On success this blocks until the destructor quits the loop; on failure it falls through
        // to cleanup at once.
        if (ok) g_main_loop_run(loop_);
        if (conn) g_object_unref(conn);
        g_dbus_node_info_unref(info);
        if (err) g_error_free(err);
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }

    pid_t pid_ = -1;
    std::string address_;
    std::thread server_;
    GMainLoop* loop_ = nullptr;
    std::mutex mu_;
    std::condition_variable cv_;
    // Both stay false until serve finishes setup, and are read and written only under mu_.
    bool owned_ = false, failed_ = false;
    std::vector<std::vector<std::string>> calls_;
};

}  // namespace

TEST(Notifications, PermissionFollowsTheServiceAndNotifyReachesIt) {
    FakeNotificationBus bus;
    // An empty address means dbus-daemon did not start or printed nothing.
    ASSERT_FALSE(bus.address().empty());
    Notifier n("Tolvanique Launcher", bus.address());
    // No notification service on the bus yet: nothing is permitted.
    EXPECT_FALSE(n.permission_granted());
    EXPECT_EQ(n.request_permission(), "denied");
    EXPECT_FALSE(n.notify("t", "b").has_value());

    ASSERT_NO_FATAL_FAILURE(bus.start_service());
    // The same Notifier now reports permission, so the answer follows whether the service is
    // present at the time of asking.
    EXPECT_TRUE(n.permission_granted());
    EXPECT_EQ(n.request_permission(), "granted");
    auto r = n.notify("¡Hay hueco en Tolvanique! 🎉", "Se liberó una plaza. Abre FiveM para entrar antes de que se llene.");
    ASSERT_TRUE(r.has_value()) << r.error();
    auto calls = bus.calls();
    // Exactly one Notify reached the service, and non-ASCII text and emoji arrive unchanged.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"Tolvanique Launcher", "¡Hay hueco en Tolvanique! 🎉",
                                                  "Se liberó una plaza. Abre FiveM para entrar antes de que se llene."}));
}
