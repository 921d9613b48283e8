// The real launcher binary under Xvfb, driven through WebKitWebDriver: the
// embedded page loads, requests cross the bridge both ways, the window
// hides to the tray and comes back on a second start, and a close with
// close-to-tray off ends the process; a start while the last instance is
// still leaving the bus becomes the first instance. Run on a display and in
// a network of its own, with a private session bus (see
// tests/shell/CMakeLists.txt).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include <openssl/evp.h>

#include "support/loopback_server.hpp"
#include "tolv_config.hpp"

// End-to-end tests that start the real launcher through WebKitWebDriver, with a throwaway home,
// data, cache, runtime and Windows-root folder under the temp directory, and drive its page over
// the WebDriver HTTP protocol. The LauncherSession fixture builds that environment, starts the
// driver on a free loopback port and waits for /status. start() opens a session whose browser
// binary is a shell wrapper that writes the launcher's pid before exec, so tests can watch that
// process. script() and invoke() run page JavaScript; invoke() posts one bridge request and
// returns its answer or rejection text. TearDown ends the session, the launcher and the driver,
// and waits for helper processes carrying the marker variable before deleting the folder.
extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Polls `ready` until it holds or `limit` passes: a readiness wait.
bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds limit = 30s) {
    // Polls every 50 ms. One last check after the deadline means a condition that became true
    // during the final sleep still counts.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return ready();
}

int free_port() {
    // Binding to port 0 lets the kernel pick a free loopback port. The number is read back and the
    // socket closed, so the driver can bind that port itself.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// Runs argv[0] as a path, with no PATH search. The child gets exactly env and nothing else.
// Returns -1 if posix_spawn fails. The char pointers point into the caller's strings, which
// outlive the call.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<char*> av, ev;
    for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    for (auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, av[0], nullptr, nullptr, av.data(), ev.data()) != 0) return -1;
    return pid;
}

// A process is gone once it no longer exists or only its zombie is left.
bool process_gone(pid_t pid) {
    // Plain read(2): /proc files of a vanishing process fail with ESRCH.
    int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY);
    // A missing stat file means the process no longer exists; an empty read counts the same way.
    if (fd < 0) return true;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return true;
    std::string all(buf, static_cast<std::size_t>(n));
    // The stat line reads pid (name) state and so on; the name may itself contain ')', so the last
    // one is taken and the state letter sits two characters after it. Z means only the zombie is
    // left.
    auto close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'Z';
}

// True while some process still carries `marker` in its environment: the
// launcher's web and network helper processes inherit it and may outlive the
// launcher by a moment, still writing into the test's cache folder.
bool environment_in_use(const std::string& marker) {
    std::error_code ec;
    // Scans every /proc entry. Entries that are not processes, or whose environ cannot be opened,
    // are skipped. Each environ is a list of NUL-separated entries, and a match must be the whole
    // entry, not a prefix.
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        std::ifstream in(e.path() / "environ", std::ios::binary);
        if (!in) continue;
        std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t at = 0; at < env.size();) {
            auto end = env.find('\0', at);
            if (end == std::string::npos) end = env.size();
            if (env.compare(at, end - at, marker) == 0) return true;
            at = end + 1;
        }
    }
    return false;
}

class LauncherSession : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid plus a per-process counter gives each fixture in one run its own folder;
        // remove_all clears anything left from an earlier run.
        dir_ = fs::temp_directory_path() / ("tolv-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
        fs::remove_all(dir_);
        for (auto sub : {"home", "data", "cache", "run", "win"}) fs::create_directories(dir_ / sub);
        // XDG_RUNTIME_DIR must be owned by the user with mode 0700 under the XDG base directory
        // rules, so the run folder is set to exactly owner_all.
        fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        pidfile_ = dir_ / "launcher.pid";
        wrapper_ = dir_ / "launcher.sh";
        // The wrapper writes its own pid and then execs the launcher, so the pid in the file is
        // the launcher's own.
        std::ofstream(wrapper_) << "#!/bin/sh\necho $$ > '" << pidfile_.string() << "'\nexec '" << TOLV_LAUNCHER
                                << "' \"$@\"\n";
        fs::permissions(wrapper_, fs::perms::owner_all);

        // The launcher inherits the driver's environment: a throwaway user.
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            static const char* replaced[] = {"HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME=", "XDG_RUNTIME_DIR=",
                                              "XDG_CONFIG_HOME=", "TOLVANIQUE_WINDOWS_ROOT=", "BROWSER=",
                                              "GNOME_KEYRING_CONTROL=", "TOLVANIQUE_DEMO_SERVICE_URL=",
                                              "TOLVANIQUE_DEMO_GAME_PORT="};
            bool skip = false;
            for (auto r : replaced) skip |= kv.starts_with(r);
            if (!skip) env_.push_back(kv);
        }
        env_.push_back("HOME=" + (dir_ / "home").string());
        env_.push_back("XDG_DATA_HOME=" + (dir_ / "data").string());
        env_.push_back("XDG_CACHE_HOME=" + (dir_ / "cache").string());
        env_.push_back("XDG_CONFIG_HOME=" + (dir_ / "home" / ".config").string());
        env_.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
        env_.push_back("TOLVANIQUE_WINDOWS_ROOT=" + (dir_ / "win").string());
        // The desktop's browser: a script that writes down what it was given.
        browser_log_ = dir_ / "browser.log";
        fs::path browser = dir_ / "browser.sh";
        // Appends its first argument as one line, so browser_calls() returns one opened URL per
        // line.
        std::ofstream(browser) << "#!/bin/sh\necho \"$1\" >> '" << browser_log_.string() << "'\n";
        fs::permissions(browser, fs::perms::owner_all);
        env_.push_back("BROWSER=" + browser.string());
        // The page's reads go to a service of this test's own that knows
        // nothing, never to whatever listens on the demo's port.
        env_.push_back("TOLVANIQUE_DEMO_SERVICE_URL=" + service_.url(""));

        port_ = free_port();
        // The driver gets env_, and the launcher it starts inherits the same throwaway
        // environment.
        driver_ = spawn({TOLV_WEBDRIVER, "--port=" + std::to_string(port_)}, env_);
        ASSERT_GT(driver_, 0);
        http_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        // A 120-second read timeout so that slow session starts and async scripts are not cut off.
        http_->set_read_timeout(120, 0);
        ASSERT_TRUE(wait_for([&] { return bool(http_->Get("/status")); })) << "WebKitWebDriver did not come up";
    }

    void TearDown() override {
        // The session is deleted first, then a launcher still running is sent SIGTERM, then the
        // driver is ended and reaped. The folder is removed only once no helper process carries
        // this test's TOLVANIQUE_WINDOWS_ROOT entry.
        if (!session_.empty()) http_->Delete("/session/" + session_);
        if (auto pid = launcher_pid(); pid > 0 && !process_gone(pid)) {
            ::kill(pid, SIGTERM);
            wait_for([&] { return process_gone(pid); }, 10s);
        }
        if (driver_ > 0) {
            ::kill(driver_, SIGTERM);
            ::waitpid(driver_, nullptr, 0);
        }
        wait_for([&] { return !environment_in_use("TOLVANIQUE_WINDOWS_ROOT=" + (dir_ / "win").string()); }, 10s);
        fs::remove_all(dir_);
    }

    void start(std::vector<std::string> args = {}) {
        // Asks the driver to start the wrapper, with args, as its browser binary. The page counts
        // as ready once readyState is complete and the #root element exists.
        json caps = {{"capabilities",
                      {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", wrapper_.string()}, {"args", args}}}}}}}};
        auto r = http_->Post("/session", caps.dump(), "application/json");
        ASSERT_TRUE(r) << "no answer to new session";
        auto body = json::parse(r->body);
        ASSERT_TRUE(body["value"].contains("sessionId")) << r->body;
        session_ = body["value"]["sessionId"];
        ASSERT_TRUE(wait_for([&] {
            auto v = script("return document.readyState === 'complete' && !!document.getElementById('root');");
            return v == true;
        })) << "the page did not load";
    }

    // Returns -1 when the pid file is missing or empty, for example before start().
    pid_t launcher_pid() const {
        std::ifstream in(pidfile_);
        pid_t pid = -1;
        in >> pid;
        return pid;
    }

    json script(const std::string& body, json args = json::array()) {
        auto r = http_->Post("/session/" + session_ + "/execute/sync", json{{"script", body}, {"args", args}}.dump(),
                             "application/json");
        // When the driver gives no answer this returns {"transport":"failed"}, which never equals
        // the values the tests expect.
        if (!r) return json{{"transport", "failed"}};
        return json::parse(r->body)["value"];
    }

    // One bridge request as the page makes it; {"ok": parsed answer} or
    // {"err": rejection text}.
    json invoke(const std::string& cmd, json args = json::object()) {
        // In an async WebDriver script the callback is the last argument. A string answer is
        // parsed as JSON; any other answer is wrapped as notText, so it can never pass an equality
        // check meant for a parsed answer.
        static const char* kCall = R"JS(
            const done = arguments[arguments.length - 1];
            window.webkit.messageHandlers.tolv.postMessage(JSON.stringify({cmd: arguments[0], args: arguments[1]}))
              .then(v => done({ok: typeof v === 'string' ? JSON.parse(v) : {notText: v}}),
                    e => done({err: e instanceof Error ? e.message : String(e)}));)JS";
        auto r = http_->Post("/session/" + session_ + "/execute/async",
                             json{{"script", kCall}, {"args", {cmd, args}}}.dump(), "application/json");
        if (!r) return json{{"transport", "failed"}};
        return json::parse(r->body)["value"];
    }

    void screenshot(const std::string& name) {
        auto r = http_->Get("/session/" + session_ + "/screenshot");
        if (!r) return;
        auto v = json::parse(r->body)["value"];
        if (!v.is_string()) return;
        std::string b64 = v.get<std::string>();
        // EVP_DecodeBlock writes 3 bytes for every 4 characters and does not subtract padding, so
        // the buffer is sized from the length. Each trailing '=' then removes one byte: 8
        // characters ending in "==" decode to 6 bytes, trimmed to 4.
        std::string png(b64.size() / 4 * 3 + 3, '\0');
        int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(png.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
        if (n < 0) return;
        while (!b64.empty() && b64.back() == '=') b64.pop_back(), --n;  // padding decodes as zero bytes
        png.resize(static_cast<std::size_t>(n));
        fs::create_directories(TOLV_ARTIFACTS);
        std::ofstream(fs::path(TOLV_ARTIFACTS) / (name + ".png"), std::ios::binary) << png;
    }

    // True only for an exact {"ok": true}; a rejection or a failed request counts as hidden.
    bool window_visible() { return invoke("plugin:window|is_visible", {{"label", "main"}}) == json{{"ok", true}}; }

    // Shared by all fixtures in the process so each SetUp gets a new folder name.
    static inline int counter_ = 0;
    std::vector<std::string> browser_calls() {
        std::vector<std::string> out;
        std::ifstream in(browser_log_);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    fs::path dir_, pidfile_, wrapper_, browser_log_;
    tolv::test::LoopbackServer service_;
    std::vector<std::string> env_;
    int port_ = 0;
    pid_t driver_ = -1;
    std::unique_ptr<httplib::Client> http_;
    std::string session_;
};

TEST_F(LauncherSession, PageLoadsFromEmbeddedAssets) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(script("return location.href;"), "tolv://localhost/index.html");
    EXPECT_EQ(script(R"(return [...document.scripts].some(s => s.type === 'module' &&
                                  s.src.startsWith('tolv://localhost/assets/'));)"),
              true);
    EXPECT_EQ(script("return document.styleSheets.length > 0 && document.styleSheets[0].cssRules.length > 0;"), true);
    auto r = invoke("plugin:app|version");  // warm the bridge before the fetches below
    EXPECT_EQ(r, json({{"ok", "0.24.3"}}));
    auto fetched = http_->Post("/session/" + session_ + "/execute/async",
                               json{{"script", R"JS(
        const done = arguments[0];
        Promise.all(['/index.html', '/does-not-exist.js'].map(p => fetch(p).then(
            r => r.text().then(t => ({status: r.status, type: r.headers.get('content-type'), len: t.length})))))
          .then(done, e => done(String(e)));)JS"},
                                    {"args", json::array()}}
                                   .dump(),
                               "application/json");
    ASSERT_TRUE(fetched);
    auto v = json::parse(fetched->body)["value"];
    ASSERT_TRUE(v.is_array()) << v.dump();
    EXPECT_EQ(v[0]["status"], 200);
    EXPECT_EQ(v[0]["type"], "text/html");
    EXPECT_GT(v[0]["len"].get<int>(), 0);
    EXPECT_EQ(v[1]["status"], 404);
    screenshot("page-loaded");
}

TEST_F(LauncherSession, SyncAndAsyncCommandsRoundTrip) {
    ASSERT_NO_FATAL_FAILURE(start());
    // set_close_to_tray answers synchronously; detect_fivem answers asynchronously and reports
    // that the game is not installed in the empty Windows root.
    EXPECT_EQ(invoke("set_close_to_tray", {{"enabled", true}}), json({{"ok", nullptr}}));  // sync
    auto detected = invoke("detect_fivem");                                                    // async
    ASSERT_TRUE(detected.contains("ok")) << detected.dump();
    EXPECT_EQ(detected["ok"]["installed"], false);
    EXPECT_EQ(invoke("plugin:window|is_maximized", {{"label", "main"}}), json({{"ok", false}}));
    EXPECT_EQ(invoke("plugin:event|emit", {{"event", "custom://x"}, {"payload", {{"a", 1}}}}), json({{"ok", nullptr}}));
}

// Each refusal must reject the page's promise. A text ending in "…" is compared as a prefix; "…"
// is 3 bytes in UTF-8, so size()-3 removes exactly it.
TEST_F(LauncherSession, RefusalsRejectThePagesPromiseWithTheirTexts) {
    ASSERT_NO_FATAL_FAILURE(start());
    struct Case {
        std::string cmd;
        json args;
        std::string text;  // exact, or a prefix when ending in "…"
    } cases[] = {
        {"no_such_command", json::object(), "Command no_such_command not found"},
        {"Detect_fivem", json::object(), "Command Detect_fivem not found"},
        {"plugin:window|set_title", {{"label", "main"}, {"value", "x"}},
         "Command plugin:window|set_title not allowed by ACL"},
        {"set_close_to_tray", {{"enabled", "0"}}, "invalid args `enabled` for command `set_close_to_tray`: …"},
        {"ping_server", {{"host", "127.0.0.1"}, {"port", 70000}}, "invalid args `port` for command `ping_server`: …"},
        {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, "Not allowed to open url file:///etc/passwd"},
        {"plugin:opener|open_path", {{"path", "C:\\Windows\\System32\\calc.exe"}},
         "Not allowed to open path C:\\Windows\\System32\\calc.exe"},
        {"plugin:upload|download", {{"url", "http://127.0.0.1:1/x"}}, "invalid args `path` for command `download`: …"},
    };
    for (const auto& c : cases) {
        auto r = invoke(c.cmd, c.args);
        ASSERT_TRUE(r.contains("err")) << c.cmd << " " << r.dump();
        std::string got = r["err"];
        if (c.text.ends_with("…"))
            EXPECT_TRUE(got.starts_with(c.text.substr(0, c.text.size() - 3))) << got;
        else
            EXPECT_EQ(got, c.text);
    }
}

// Windows paths map under win/c. Only the file inside the Pictures scope is served. The file
// outside the scope, the .. path that leads back out, and the symlink pointing out all get 403
// with an empty body.
TEST_F(LauncherSession, AssetProtocolServesOnlyItsScope) {
    fs::path pictures = dir_ / "win/c/Users/player/Pictures/sub";
    fs::create_directories(pictures);
    std::string png(1234, 'p');
    std::ofstream(pictures / "shot.png", std::ios::binary) << png;
    fs::create_directories(dir_ / "win/c/Users/player/Documents");
    std::ofstream(dir_ / "win/c/Users/player/Documents/secret.png") << "secret";
    fs::create_symlink(dir_ / "win/c/Users/player/Documents/secret.png", pictures / "link.png");
    ASSERT_NO_FATAL_FAILURE(start());

    auto r = http_->Post("/session/" + session_ + "/execute/async",
                         json{{"script", R"JS(
        const done = arguments[arguments.length - 1];
        Promise.all(arguments[0].map(p => fetch('tolv-asset://localhost/' + encodeURIComponent(p))
            .then(r => r.arrayBuffer().then(b => [r.status, b.byteLength]), e => ['error', String(e)])))
          .then(done);)JS"},
                              {"args",
                               {{"C:\\Users\\player\\Pictures\\sub\\shot.png",
                                 "C:\\Users\\player\\Documents\\secret.png",
                                 "C:\\Users\\player\\Pictures\\sub\\..\\..\\Documents\\secret.png",
                                 "C:\\Users\\player\\Pictures\\sub\\link.png"}}}}
                             .dump(),
                         "application/json");
    ASSERT_TRUE(r);
    auto v = json::parse(r->body)["value"];
    EXPECT_EQ(v, json::parse(R"([[200,1234],[403,0],[403,0],[403,0]])")) << v.dump();
}

TEST_F(LauncherSession, HidesToTrayComesBackOnSecondStartAndClosesWhenAsked) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(window_visible());
    screenshot("window-shown");
    pid_t pid = launcher_pid();
    ASSERT_GT(pid, 0);

    // close-to-tray is on at start: a close request only hides the window.
    EXPECT_EQ(invoke("plugin:window|close", {{"label", "main"}}), json({{"ok", nullptr}}));
    ASSERT_TRUE(wait_for([&] { return !window_visible(); }));
    EXPECT_FALSE(process_gone(pid));

    // A second start hands over and exits 0; the first shows its window.
    pid_t second = spawn({TOLV_LAUNCHER, "--minimized"}, env_);
    ASSERT_GT(second, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(wait_for([&] { return window_visible(); }));
    screenshot("window-after-second-start");

    // With close-to-tray off, the close request ends the program.
    EXPECT_EQ(invoke("set_close_to_tray", {{"enabled", false}}), json({{"ok", nullptr}}));
    invoke("plugin:window|close", {{"label", "main"}});
    EXPECT_TRUE(wait_for([&] { return process_gone(pid); })) << "the launcher is still running";
}

// Holds the launcher's bus name the way an instance that is just exiting
// does: asked for its actions by a newcomer, it leaves the bus unanswered.
class LeavingOwner {
public:
    // Uses its own bus connection rather than the shared one that the test reads with
    // g_bus_get_sync. The filter is installed before the name is requested, so no DescribeAll can
    // arrive unseen. A RequestName reply of 1 means this connection became the primary owner; any
    // other reply is stored as the error.
    LeavingOwner() {
        GError* err = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (address)
            conn_ = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &err);
        g_free(address);
        if (!conn_) {
            error_ = err ? err->message : "no session bus";
            g_clear_error(&err);
            return;
        }
        g_dbus_connection_add_filter(conn_, &LeavingOwner::filter, this, nullptr);
        GVariant* r = g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", tolv::config::kIdentifier, 4u /*no queue*/),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
        if (!r) {
            error_ = err->message;
            g_clear_error(&err);
            return;
        }
        guint32 reply = 0;
        g_variant_get(r, "(u)", &reply);
        g_variant_unref(r);
        if (reply != 1) error_ = "the name is already owned";
    }
    ~LeavingOwner() {
        if (conn_) g_object_unref(conn_);
    }
    const std::string& error() const { return error_; }
    bool was_asked() const { return asked_; }

private:
    // Runs on the connection's own thread.
    static GDBusMessage* filter(GDBusConnection* conn, GDBusMessage* m, gboolean incoming, gpointer self) {
        if (incoming && g_dbus_message_get_message_type(m) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
            g_strcmp0(g_dbus_message_get_member(m), "DescribeAll") == 0) {
            static_cast<LeavingOwner*>(self)->asked_ = true;
            g_dbus_connection_close(conn, nullptr, nullptr, nullptr);
            g_object_unref(m);
            return nullptr;
        }
        return m;
    }

    GDBusConnection* conn_ = nullptr;
    std::string error_;
    // Atomic because filter sets it on the connection's thread while the test thread reads it.
    std::atomic<bool> asked_ = false;
};

// The launcher must ask the leaving owner for its actions, find no answer, and then take the name
// itself instead of exiting.
TEST_F(LauncherSession, StartsWhileTheLastInstanceIsStillLeavingTheBus) {
    LeavingOwner leaving;
    ASSERT_EQ(leaving.error(), "");
    pid_t pid = spawn({TOLV_LAUNCHER}, env_);
    ASSERT_GT(pid, 0);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    // Ready once the launcher owns the name; an early exit is the failure.
    int status = 0;
    bool exited = false;
    bool owns = wait_for([&] {
        // waitpid with WNOHANG notices an early exit, and returning true ends the wait at once so
        // the failure is reported.
        if (::waitpid(pid, &status, WNOHANG) == pid) return exited = true;
        GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", tolv::config::kIdentifier),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        gboolean has = FALSE;
        if (r) g_variant_get(r, "(b)", &has), g_variant_unref(r);
        return has == TRUE && leaving.was_asked();
    });
    g_object_unref(bus);
    ASSERT_FALSE(exited) << "the launcher exited with status " << WEXITSTATUS(status);
    EXPECT_TRUE(owns) << "the launcher never became the first instance";
    EXPECT_TRUE(leaving.was_asked());
    ::kill(pid, SIGTERM);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
}

TEST_F(LauncherSession, DownloadSendsProgressToThePageChannelBeforeItAnswers) {
    // 700 KiB plus 3 bytes, so the download yields several progress messages and a final one that
    // is not a whole chunk.
    const std::string body(700 * 1024 + 3, 'f');
    tolv::test::LoopbackServer server;
    server.serve("/client/FiveM.exe", body);
    fs::create_directories(dir_ / "win/c/Users/player/AppData/Local/FiveM");
    ASSERT_NO_FATAL_FAILURE(start());

    auto r = http_->Post("/session/" + session_ + "/execute/async",
                         json{{"script", R"JS(
        const done = arguments[arguments.length - 1];
        const seen = [];
        const before = window.__TOLV_CHANNEL__;
        window.__TOLV_CHANNEL__ = (id, m) => { if (id === 4242) seen.push(m); else if (before) before(id, m); };
        window.webkit.messageHandlers.tolv.postMessage(JSON.stringify({cmd: 'plugin:upload|download', args: {
            url: arguments[0], path: 'C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.exe', headers: {},
            onProgress: {__channel: 4242}}}))
          .then(v => done({ok: JSON.parse(v), seen: seen.slice()}), e => done({err: e.message}));)JS"},
                              {"args", {server.url("/client/FiveM.exe")}}}
                             .dump(),
                         "application/json");
    ASSERT_TRUE(r);
    auto v = json::parse(r->body)["value"];
    ASSERT_TRUE(v.contains("ok")) << v.dump();
    auto seen = v["seen"];
    ASSERT_FALSE(seen.empty());
    std::uint64_t sum = 0;
    // progress is each message's increment, progressTotal the running sum, and total the whole
    // size. With a body of 716803 bytes, the increments must add up to 716803.
    for (const auto& m : seen) {
        sum += m["progress"].get<std::uint64_t>();
        EXPECT_EQ(m["progressTotal"].get<std::uint64_t>(), sum);
        EXPECT_EQ(m["total"].get<std::uint64_t>(), body.size());
    }
    EXPECT_EQ(sum, body.size());
    EXPECT_EQ(fs::file_size(dir_ / "win/c/Users/player/AppData/Local/FiveM/FiveM.exe"), body.size());
}

TEST_F(LauncherSession, AutostartEntryRoundTrip) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(invoke("plugin:autostart|is_enabled"), json({{"ok", false}}));
    EXPECT_EQ(invoke("plugin:autostart|enable"), json({{"ok", nullptr}}));
    EXPECT_EQ(invoke("plugin:autostart|is_enabled"), json({{"ok", true}}));
    // The entry is written under XDG_CONFIG_HOME/autostart, and its command line ends with a
    // quoted --minimized argument.
    fs::path entry = dir_ / "home/.config/autostart/Tolvanique-Launcher.desktop";
    ASSERT_TRUE(fs::exists(entry));
    std::ifstream in(entry);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("\" \"--minimized\"\n"), std::string::npos) << text;
    EXPECT_EQ(invoke("plugin:autostart|disable"), json({{"ok", nullptr}}));
    EXPECT_EQ(invoke("plugin:autostart|is_enabled"), json({{"ok", false}}));
}

TEST_F(LauncherSession, LocalStorageOutlivesTheProcess) {
    // Two ways out: a close with close-to-tray off, and the page's own exit.
    for (const char* way : {"close", "exit"}) {
        SCOPED_TRACE(way);
        ASSERT_NO_FATAL_FAILURE(start());
        std::string key = std::string("tolv-e2e-") + way;
        EXPECT_EQ(script("return localStorage.getItem(arguments[0]);", {key}), nullptr);
        script("localStorage.setItem(arguments[0], '1'); return true;", {key});
        pid_t pid = launcher_pid();
        if (std::string(way) == "close") {
            invoke("set_close_to_tray", {{"enabled", false}});
            invoke("plugin:window|close", {{"label", "main"}});
        } else {
            invoke("plugin:process|exit", {{"code", 0}});
        }
        ASSERT_TRUE(wait_for([&] { return process_gone(pid); }));
        http_->Delete("/session/" + session_);
        session_.clear();

        ASSERT_NO_FATAL_FAILURE(start());
        EXPECT_EQ(script("return localStorage.getItem(arguments[0]);", {key}), "1");
        // Deleting this session must end the second launcher too, so the next round starts from no
        // running instance.
        http_->Delete("/session/" + session_);
        session_.clear();
        pid = launcher_pid();
        ASSERT_TRUE(wait_for([&] { return process_gone(pid); }));
    }
}

TEST_F(LauncherSession, WindowOpensAtItsConfiguredSize) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(invoke("plugin:window|title", {{"label", "main"}}), json({{"ok", "TOLVANIQUE Launcher"}}));
    // Inner size 1120×720, with no window decorations.
    EXPECT_EQ(invoke("plugin:window|inner_size", {{"label", "main"}}),
              json({{"ok", {{"width", 1120}, {"height", 720}}}}));
    EXPECT_EQ(invoke("plugin:window|is_decorated", {{"label", "main"}}), json({{"ok", false}}));
}

TEST_F(LauncherSession, LinksGoToTheDesktopBrowser) {
    ASSERT_NO_FATAL_FAILURE(start());
    // open_url goes to $BROWSER, here the script that logs each URL it is given.
    EXPECT_EQ(invoke("plugin:opener|open_url", {{"url", "https://tolvaniquerp.com/terminos"}}), json({{"ok", nullptr}}));
    ASSERT_TRUE(wait_for([&] { return browser_calls().size() == 1; }));
    EXPECT_EQ(browser_calls()[0], "https://tolvaniquerp.com/terminos");

    // A primary click on a link that opens elsewhere is taken over by the
    // opener's page-side hook; the page stays where it is.
    script(R"(const a = document.createElement('a');
              a.id = 'ext'; a.href = 'https://example.com/news'; a.target = '_blank'; a.textContent = 'noticia';
              a.style.cssText = 'position:fixed;left:10px;top:10px;z-index:99999;font-size:40px;background:#fff';
              document.body.appendChild(a); return true;)");
    auto found = http_->Post("/session/" + session_ + "/element",
                             json{{"using", "css selector"}, {"value", "#ext"}}.dump(), "application/json");
    ASSERT_TRUE(found);
    auto el = json::parse(found->body)["value"];
    ASSERT_TRUE(el.is_object() && !el.empty()) << found->body;
    std::string id = el.begin().value();
    auto clicked = http_->Post("/session/" + session_ + "/element/" + id + "/click", "{}", "application/json");
    ASSERT_TRUE(clicked);
    // The click opens the URL in the browser as a second logged call, and the page stays on
    // index.html.
    ASSERT_TRUE(wait_for([&] { return browser_calls().size() == 2; })) << clicked->body;
    EXPECT_EQ(browser_calls()[1], "https://example.com/news");
    EXPECT_EQ(script("return location.href;"), "tolv://localhost/index.html");
}

TEST_F(LauncherSession, FolderWithoutADesktopProgramGoesToTheBrowser) {
    // As with xdg-open: the desktop's program for the type first (this
    // machine has none for folders), then $BROWSER.
    fs::path app = dir_ / "win/c/Users/player/AppData/Local/FiveM/FiveM.app";
    fs::create_directories(app);
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(invoke("plugin:opener|open_path", {{"path", "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app"}}),
              json({{"ok", nullptr}}));
    ASSERT_TRUE(wait_for([&] { return browser_calls().size() == 1; }));
    EXPECT_EQ(browser_calls()[0], "file://" + app.string());
}

TEST_F(LauncherSession, MinimizedStartKeepsTheWindowHidden) {
    // Started with --minimized, the window stays hidden while the bridge still answers.
    ASSERT_NO_FATAL_FAILURE(start({"--minimized"}));
    EXPECT_FALSE(window_visible());
    EXPECT_EQ(invoke("plugin:app|version"), json({{"ok", "0.24.3"}}));
}

}  // namespace
