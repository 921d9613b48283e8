// Runs the real tolvanique-invoke binary against a fresh emulated machine.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "host/emulated/emulated_host.hpp"
#include "support/flock_waiters.hpp"
#include "support/temp_root.hpp"
#include "util/json.hpp"

namespace {

// Wraps s in single quotes for the shell, turning each quote inside into '\'' (close, escaped
// quote, reopen). So it's becomes 'it'\''s', and paths or JSON reach the tool unchanged.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// status stays -1 when the tool did not exit normally, for instance when a signal killed it.
struct ToolRun {
    int status = -1;
    std::string out;
};

class Invoke : public ::testing::Test {
protected:
    tolv::test::TempRoot root;
    // The fixture does not create this folder; the tool creates it on its first run, which is why
    // the first test finds no FiveM.
    std::filesystem::path machine = root.root() / "machine";  // the tool's own root

    // Runs the built tool once through the shell, feeding input from one file and capturing stdout
    // in another. stderr is dropped, so tests see only the answer lines. Each call overwrites both
    // files, so calls must not overlap.
    ToolRun invoke(const std::vector<std::string>& args, const std::string& input = "") {
        auto in = root.root() / "stdin.txt";
        auto out = root.root() / "stdout.txt";
        std::ofstream(in, std::ios::binary | std::ios::trunc) << input;
        std::string cmd = quote(TOLV_INVOKE_BIN);
        for (const auto& a : args) cmd += " " + quote(a);
        cmd += " < " + quote(in.string()) + " > " + quote(out.string()) + " 2>/dev/null";
        ToolRun r;
        int st = std::system(cmd.c_str());
        // Turns system's wait status into the tool's exit code.
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        std::ifstream f(out, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        r.out = ss.str();
        return r;
    }
    std::vector<std::string> with_root(std::vector<std::string> rest) {
        // --root and the folder go first, because once the tool sees a command every later
        // argument counts as positional.
        rest.insert(rest.begin(), {"--root", machine.string()});
        return rest;
    }
};

TEST_F(Invoke, OneCommandPrintsOneLine) {
    auto r = invoke(with_root({"detect_fivem"}));
    EXPECT_EQ(r.status, 0);
    // On the empty machine the answer is one line ending in a line feed, with path and via both
    // null.
    EXPECT_EQ(r.out, "{\"ok\":{\"installed\":false,\"path\":null,\"via\":null}}\n");

    // The machine lives under the given root.
    std::filesystem::create_directories(machine / "c/Users/player/AppData/Local/FiveM/FiveM.app");
    r = invoke(with_root({"fivem_dir", "{}"}));
    EXPECT_EQ(r.out, "{\"ok\":\"C:\\\\Users\\\\player\\\\AppData\\\\Local\\\\FiveM\\\\FiveM.app\"}\n");
}

TEST_F(Invoke, ErrorsAndUnknownCommandsStillExitZero) {
    // A failing command still exits 0. The expected text is the host's own text for ENOENT, so the
    // test does not depend on its wording.
    auto r = invoke(with_root({"backup_read", R"({"path":"C:\\missing.json"})"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"err\":\"" + tolv::host::os_error(ENOENT).text() + "\"}\n");

    // Command names are matched with case, so Detect_fivem is unknown.
    r = invoke(with_root({"Detect_fivem"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"err\":\"Command Detect_fivem not found\"}\n");

    // Arguments are checked against each command's types: the string "0" is refused where a
    // boolean is expected.
    r = invoke(with_root({"set_close_to_tray", R"({"enabled":"0"})"}));
    EXPECT_EQ(r.out,
              "{\"err\":\"invalid args `enabled` for command `set_close_to_tray`: invalid type: string \\\"0\\\", "
              "expected a boolean\"}\n");
}

TEST_F(Invoke, UsageErrorsExitTwo) {
    // Each case is a usage error: the tool exits 2 and writes nothing to stdout, because its
    // message goes to stderr, which invoke drops.
    const std::vector<std::string> bad[] = {
        {"detect_fivem"},                                            // no root
        with_root({"backup_read", "{not json"}),                     // bad ARGS_JSON
        with_root({"--setting", "NO_SUCH_KEY=1", "detect_fivem"}),   // unknown setting
        with_root({"--setting", "GAME_SERVER_PORT=99999", "x_cmd"}), // bad value
        with_root({"--bogus", "detect_fivem"}),
        with_root({"detect_fivem", "{}", "extra"}),
    };
    for (const auto& args : bad) {
        auto r = invoke(args);
        // args.back() names the failing case in the test output.
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_EQ(r.out, "");
    }
    // A known setting with a valid value is accepted, and on a machine with no Steam files
    // detect_gtav answers with an empty list.
    auto ok = invoke(with_root({"--setting", "SERVICE_BASE_URL=http://127.0.0.1:1", "detect_gtav"}));
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "{\"ok\":[]}\n");
}

TEST_F(Invoke, StdinRequestsAreAnsweredInOrderInOneProcess) {
    std::filesystem::create_directories(machine / "c/Docs");
    // Seven lines give six answers. The blank line is skipped with no answer, while the line that
    // is not JSON and the one without cmd each get an error and do not stop the lines after them.
    std::string input =
        "{\"cmd\":\"backup_write\",\"args\":{\"path\":\"C:\\\\Docs\\\\b.json\",\"contents\":\"{\\\"a\\\":1}\"}}\n"
        "\n"
        "not json\n"
        "{\"cmd\":\"backup_read\",\"args\":{\"path\":\"C:\\\\Docs\\\\b.json\"}}\n"
        "{\"cmd\":\"detect_gtav\"}\n"
        "{\"cmd\":\"nope_nope\",\"args\":{}}\n"
        "{\"args\":{}}\n";
    // With no command after the options, the tool reads its requests from stdin.
    auto r = invoke(with_root({}), input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "{\"ok\":null}\n"
              "{\"err\":\"invalid request line: not JSON\"}\n"
              "{\"ok\":\"{\\\"a\\\":1}\"}\n"
              "{\"ok\":[]}\n"
              "{\"err\":\"Command nope_nope not found\"}\n"
              "{\"err\":\"invalid request line: missing string member cmd\"}\n");
}

// Two installs started together from two processes on one machine: each
// waits for the other's end instead of spoiling it. Both land and are
// recorded, and removing both brings the player's files back.
TEST_F(Invoke, TwoInstallsAtOnceFromTwoProcessesBothLand) {
    const auto app = machine / "c/Users/player/AppData/Local/FiveM/FiveM.app";
    // Helpers that write and read native files directly under the machine's root.
    auto put = [](const std::filesystem::path& p, const std::string& bytes) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    };
    auto get = [](const std::filesystem::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    };
    // These are the player's own files that the mods replace: Alpha and Beta both replace
    // shared.rpf, and only Alpha replaces a.rpf.
    put(app / "mods/shared.rpf", "original shared");
    put(app / "mods/a.rpf", "original a");
    for (const char* m : {"Alpha", "Beta"}) {
        put(machine / "c/Mods" / m / "shared.rpf", std::string(m) + " shared");
        put(machine / "c/Mods" / m / (std::string(m) + ".rpf"), m);
    }
    put(machine / "c/Mods/Alpha/a.rpf", "alpha a");
    // The stub tasklist prints the message for no matching process.
    root.tool("tasklist", "echo 'INFO: No tasks are running which match the specified criteria.'");

    // Hold the mod lock while both start, so they truly meet at it.
    const auto lock_path = app / ".tolvanique/mods.lock";
    std::filesystem::create_directories(lock_path.parent_path());
    // Holding an exclusive flock on the mod lock keeps both installs waiting at it.
    const int held = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    std::vector<std::pair<pid_t, std::filesystem::path>> runs;
    for (const char* m : {"Alpha", "Beta"}) {
        const auto out = root.root() / (std::string(m) + ".out");
        const std::string args = R"({"path":"C:\\Mods\\)" + std::string(m) + R"(","destOverride":null})";
        const pid_t pid = ::fork();
        if (pid == 0) {
            // In the child, stdout goes to its own .out file; if execl fails the child exits with
            // 127, and the status check below then fails.
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::execl(TOLV_INVOKE_BIN, TOLV_INVOKE_BIN, "--root", machine.c_str(), "install_local_mod", args.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        runs.emplace_back(pid, out);
    }
    // Both are blocked on the lock before it is let go.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls every 5 ms until two processes wait on the lock. waitpid with WNOHANG returns 0 only
    // while a child runs, so a child that exits early, or a wait past 60 seconds, fails the test.
    while (tolv::test::flock_waiters(lock_path) < 2) {
        for (const auto& run : runs) ASSERT_EQ(::waitpid(run.first, nullptr, WNOHANG), 0) << "an install ended without waiting";
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the installs never waited for the lock";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(held);
    for (const auto& [pid, out] : runs) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Each child's own output file must hold an ok answer.
        EXPECT_TRUE(get(out).starts_with("{\"ok\":\"«")) << get(out);
    }

    auto listed = invoke(with_root({"installed_mods"}));
    auto mods = tolv::json::parse(listed.out);
    ASSERT_TRUE(mods.contains("ok")) << listed.out;
    std::set<std::string> ids;
    for (const auto& m : mods["ok"]) ids.insert(m["id"].get<std::string>());
    // Both installs are recorded under their ids, and no temporary staging folder is left behind.
    EXPECT_EQ(ids, (std::set<std::string>{"local-alpha", "local-beta"}));
    EXPECT_FALSE(std::filesystem::exists(app / ".tolvanique/_tmp_local"));

    // Uninstalling both must bring back the originals, including shared.rpf, which both mods had
    // replaced, and must remove the files that only the mods brought.
    for (const char* id : {"local-alpha", "local-beta"})
        EXPECT_TRUE(invoke(with_root({"uninstall_mod", std::string(R"({"id":")") + id + "\"}"})).out.starts_with("{\"ok\""));
    EXPECT_EQ(get(app / "mods/shared.rpf"), "original shared");
    EXPECT_EQ(get(app / "mods/a.rpf"), "original a");
    EXPECT_FALSE(std::filesystem::exists(app / "mods/Alpha.rpf"));
    EXPECT_FALSE(std::filesystem::exists(app / "mods/Beta.rpf"));
}

// Requests nested a million deep or over the size bound are answered with a
// clear error before they become values; the process lives on and answers
// the next line.
TEST_F(Invoke, RequestsOutsideTheBoundsAreRefusedBeforeParsing) {
    // A million brackets each way, far over the 64-level limit.
    const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    // A string of max_bytes characters, together with the JSON around it, makes the line longer
    // than the bound.
    const std::string big(tolv::json::kRequestBounds.max_bytes, 'x');
    auto r = invoke(with_root({}), "{\"cmd\":\"detect_gtav\",\"args\":{\"a\":" + deep + "}}\n" +
                                       "{\"cmd\":\"detect_gtav\",\"args\":{\"a\":\"" + big + "\"}}\n" +
                                       "{\"cmd\":\"detect_gtav\"}\n");
    // The third request is answered normally, which shows the process survives the two refused
    // lines.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "{\"err\":\"invalid request line: nested deeper than 64 levels\"}\n"
              "{\"err\":\"invalid request line: larger than " + std::to_string(tolv::json::kRequestBounds.max_bytes) +
                  " bytes\"}\n"
              "{\"ok\":[]}\n");

    // ARGS_JSON on the command line (as deep as one argument can carry).
    r = invoke(with_root({"detect_gtav", std::string(60'000, '[') + std::string(60'000, ']')}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"err\":\"invalid arguments: nested deeper than 64 levels\"}\n");
}

}  // namespace
