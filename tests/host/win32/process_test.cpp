// Console tools without a window, detached programs and the browser guard.
#include <thread>

#include "host/win32/support.hpp"

namespace tolv::host::wintest {
namespace {

// The child's "args" answer back into a list.
std::vector<std::string> parse_framed(std::string_view s) {
    // Each item is "<length>:<bytes>" followed by one separator byte. For example, "6:hilo 0\n"
    // gives the item "hilo 0" and skips 2 + 6 + 1 = 9 bytes. The length prefix lets items hold
    // colons, quotes or newlines. Parsing stops when no colon is left.
    std::vector<std::string> out;
    while (!s.empty()) {
        std::size_t colon = s.find(':');
        if (colon == std::string_view::npos) break;
        std::size_t n = std::stoul(std::string(s.substr(0, colon)));
        out.emplace_back(s.substr(colon + 1, n));
        s.remove_prefix(colon + 1 + n + 1);
    }
    return out;
}

// Each test gets its own Win32Host through this fixture.
class Process : public ::testing::Test {
protected:
    Win32Host host;
};

TEST_F(Process, OutputAndExitCodeComeBack) {
    TOLV_NEED_CHILD();
    auto r = host.run_tool(kChildTool, child_args("exit", {"7"}));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->out, "bye");
    EXPECT_EQ(r->exit_code, 7);
}

TEST_F(Process, ArgumentsArriveExactlyAsGiven) {
    TOLV_NEED_CHILD();
    // Backslashes are literal except before a quote. So "a\\b c\" must reach the child with its
    // trailing backslash doubled once the argument is quoted, and "\"" must be escaped. "%PATH%"
    // and the &|<>^ characters must arrive unexpanded and uninterpreted.
    const std::vector<std::string> args = {
        "plain",        "",           "with space",      "tab\there",      "quote\"inside", "\"",
        "trailing\\",   "two\\\\",    "slash \\\"quote", "a\\\\b c\\",     " ",             "IMAGENAME eq FiveM*",
        "ñandú 🎮",     "%PATH%",     "a&b|c<d>e^f",
    };
    auto r = host.run_tool(kChildTool, child_args("args", args));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(parse_framed(r->out), args);
}

TEST_F(Process, LargeOutputArrivesWhole) {
    TOLV_NEED_CHILD();
    // 4 MiB + 3 is not a multiple of any buffer size, so the final read is partial.
    const std::size_t n = 4 * 1024 * 1024 + 3;  // far beyond the pipe's buffer
    auto r = host.run_tool(kChildTool, child_args("bytes", {std::to_string(n)}));
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->out.size(), n);
    // Byte i must equal i % 251, so a lost or repeated chunk shifts every later byte. A step of
    // 4093 samples about 1025 positions spread across the output.
    for (std::size_t i = 0; i < n; i += 4093) ASSERT_EQ(static_cast<unsigned char>(r->out[i]), i % 251) << i;
}

TEST_F(Process, InputIsEmptyErrorsAreDroppedAndNoWindowShows) {
    TOLV_NEED_CHILD();
    auto r = host.run_tool(kChildTool, child_args("streams"));
    ASSERT_TRUE(r) << r.error().text();
    // Standard input must reach end of file at once, nothing from standard error may appear in
    // `out`, and the child must have no console window.
    EXPECT_EQ(r->out, "stdin:eof\nconsole-window:no\n");
}

TEST_F(Process, OnlyTheOutputPipeIsInherited) {
    TOLV_NEED_CHILD();
    // An inheritable handle of ours that the tool must not get.
    NamedEvent ev;
    // bInheritHandle is TRUE, so this handle could be inherited. The child receives its numeric
    // value and the event's name, and reports whether that value refers to the event in its own
    // process.
    HANDLE mine = ::OpenEventW(SYNCHRONIZE, TRUE, win::widen(ev.name()).c_str());
    ASSERT_TRUE(mine);
    win::Handle keep(mine);
    auto r = host.run_tool(kChildTool, child_args("handle", {std::to_string(reinterpret_cast<std::uintptr_t>(mine)),
                                                             ev.name()}));
    ASSERT_TRUE(r) << r.error().text();
    if (r->out == "inherited")
        TOLV_KNOWN_GAP("CreateProcessW ignores PROC_THREAD_ATTRIBUTE_HANDLE_LIST and passes every inheritable handle");
    EXPECT_EQ(r->out, "not inherited");
}

TEST_F(Process, ToolsRunAtOnceKeepTheirOwnOutput) {
    TOLV_NEED_CHILD();
    // Four threads each run the tool three times. Each thread must see exactly three copies of its
    // own framed line, "6:hilo N\n", so output from concurrent runs must never cross.
    constexpr int kThreads = 4;
    std::vector<std::string> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                auto r = host.run_tool(kChildTool, child_args("args", {"hilo " + std::to_string(t)}));
                // A failed run is recorded in the text instead of stopping the thread, so the
                // comparison below shows it.
                got[t] += r ? r->out : "failed: " + r.error().text();
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        std::string one = "6:hilo " + std::to_string(t) + "\n";
        EXPECT_EQ(got[t], one + one + one) << t;
    }
}

TEST_F(Process, SystemConsoleToolRunsHidden) {
    auto r = host.run_tool("cmd", {"/c", "echo", "hola"});
    ASSERT_TRUE(r) << r.error().text();
    // Trimming drops the line break that echo adds.
    EXPECT_EQ(text::trim(r->out), "hola");
    EXPECT_EQ(r->exit_code, 0);
    auto code = host.run_tool("cmd", {"/c", "exit", "3"});
    ASSERT_TRUE(code);
    EXPECT_EQ(code->exit_code, 3);
}

TEST_F(Process, ProgramsAreFoundOnlyInTheSystemFolders) {
    struct Case {
        const char* tool;
        ErrKind want;
    } cases[] = {
        {"no-such-tool-anywhere", ErrKind::NotFound},
        {"", ErrKind::NotFound},
        {"C:\\Windows\\System32\\cmd.exe", ErrKind::InvalidInput},
        {"..\\cmd", ErrKind::InvalidInput},
        {"sub/cmd", ErrKind::InvalidInput},
        {"..", ErrKind::InvalidInput},
    };
    // run_tool and start_detached must reject each name in the same way. Only a bare name is
    // accepted, and full paths, relative paths, slashes and ".." are refused.
    for (const auto& c : cases) {
        EXPECT_EQ(kind_of(host.run_tool(c.tool, {})), c.want) << c.tool;
        EXPECT_EQ(kind_of(host.start_detached(c.tool, {})), c.want) << c.tool;
    }
    // An argument with an embedded NUL must be refused, because the NUL would cut the command line
    // short.
    EXPECT_EQ(kind_of(host.run_tool("cmd", {std::string("a\0b", 3)})), ErrKind::InvalidInput);

    // A program planted in the current folder or on PATH is never started.
    TOLV_NEED_CHILD();
    TempDir tmp;
    wchar_t sys[MAX_PATH];
    ::GetSystemDirectoryW(sys, MAX_PATH);
    // The child program is taken from the system folder and copied under a different name, so its
    // only route to being found is the current folder or PATH.
    std::wstring child = std::wstring(sys) + L"\\" + win::widen(kChildTool) + L".exe";
    ASSERT_TRUE(::CopyFileW(child.c_str(), win::widen(tmp / "planted.exe").c_str(), FALSE));
    wchar_t old_dir[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, old_dir);
    ASSERT_TRUE(::SetCurrentDirectoryW(win::widen(tmp.path()).c_str()));
    std::optional<std::string> old_path = host.env("PATH");
    ::SetEnvironmentVariableW(L"PATH", win::widen(tmp.path() + ";" + old_path.value_or("")).c_str());
    // The current folder and PATH are restored before the check, so a failure leaves neither of
    // them changed.
    auto planted = host.run_tool("planted", child_args("exit", {"0"}));
    ::SetCurrentDirectoryW(old_dir);
    ::SetEnvironmentVariableW(L"PATH", old_path ? win::widen(*old_path).c_str() : nullptr);
    EXPECT_EQ(kind_of(planted), ErrKind::NotFound);
}

TEST_F(Process, DetachedProgramStartsAndIsNotWaitedFor) {
    TOLV_NEED_CHILD();
    NamedEvent started;
    // The detached child sets the named event. The host returns without waiting, and the wait
    // confirms that the child really started.
    ASSERT_TRUE(host.start_detached(kChildTool, child_args("signal", {started.name()})));
    EXPECT_TRUE(started.wait());
}

TEST_F(Process, BrowserTakesOnlyWebAddresses) {
    // File URLs, local paths, script and settings schemes, a misspelled scheme, an empty string
    // and an https address with an embedded NUL (11 bytes) must all be refused.
    for (const std::string& url : std::vector<std::string>{"file:///C:/Windows/System32/calc.exe", "C:\\Windows\\notepad.exe", "javascript:alert(1)",
                            "ms-settings:privacy", "httpx://x", "", std::string("https://a\0b", 11)})
        EXPECT_EQ(kind_of(host.open_browser(url)), ErrKind::InvalidInput) << url;
}

// The console tools the launcher relies on, with its own arguments.
TEST_F(Process, TasklistListsTheRunningProgram) {
    // The filter is on this process's id, with CSV format and no header row. The lower-cased
    // output must name the test program.
    auto r = host.run_tool("tasklist", {"/FI", "PID eq " + std::to_string(::GetCurrentProcessId()), "/FO", "CSV",
                                        "/NH"});
    ASSERT_TRUE(r) << r.error().text();
    if (r->out.empty()) TOLV_KNOWN_GAP("tasklist is a stub that lists no process");
    EXPECT_NE(text::lower(r->out).find("test_win32.exe"), std::string::npos) << r->out;
}

TEST_F(Process, TaskkillEndsProgramsByImageNamePattern) {
    TOLV_NEED_CHILD();
    NamedEvent started;
    // In "hold" mode the child sets the event and keeps holding a mutex named after the event with
    // "-alive" appended.
    ASSERT_TRUE(host.start_detached(kChildTool, child_args("hold", {started.name()})));
    ASSERT_TRUE(started.wait());
    win::Handle alive(::OpenMutexW(SYNCHRONIZE, FALSE, win::widen(started.name() + "-alive").c_str()));
    ASSERT_TRUE(alive);
    // /T ends the child's process tree, and the wildcard filter matches the child by the start of
    // its image name.
    auto r = host.run_tool("taskkill", {"/F", "/T", "/FI", std::string("IMAGENAME eq ") + kChildTool + "*"});
    bool killed = r && r->exit_code == 0;
    if (!killed) {
        // Leave nothing running behind the test.
        (void)host.run_tool("taskkill", {"/f", "/im", std::string(kChildTool) + ".exe"});
        TOLV_KNOWN_GAP("taskkill takes only /f, /im and /pid, not /t or /fi");
    }
    // The child's mutex is abandoned when its process ends.
    EXPECT_EQ(::WaitForSingleObject(alive.get(), 60000), WAIT_ABANDONED);
}

TEST_F(Process, PowercfgReportsTheActiveScheme) {
    auto r = host.run_tool("powercfg", {"/getactivescheme"});
    // Only a missing powercfg counts as a known gap, and any other error fails the test.
    if (!r && classify(r.error()) == ErrKind::NotFound) TOLV_KNOWN_GAP("there is no powercfg");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->exit_code, 0);
    // The active scheme is identified by a GUID, so the output must contain a hyphen.
    EXPECT_NE(r->out.find('-'), std::string::npos) << r->out;
}

}  // namespace
}  // namespace tolv::host::wintest
