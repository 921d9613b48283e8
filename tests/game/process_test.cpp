/*
 * Exercises the FiveM process helpers against an emulated host built by TempRoot. is_fivem_running
 * calls a tasklist tool installed in the temp root, kill_fivem calls taskkill, open_fivem starts
 * explorer on a detected executable, and get_install_dir derives and creates a folder under
 * LOCALAPPDATA. Each tool appends its tab-joined arguments to the tool log, and the tests read
 * that log back to pin the exact command line. Missing tools, missing variables and injected
 * filesystem failures check the error text each helper returns.
 */
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "game/fivem.hpp"
#include "host/emulated/emulated_host.hpp"
#include "support/temp_root.hpp"

namespace tolv::game {
namespace {

// Registry key whose default value the open tests set to a quoted executable path followed by
// "%1", so that detection can locate FiveM.exe through it.
const std::string kHandler =
    "HKEY_CURRENT_USER\\Software\\Classes\\FiveM.ProtocolHandler\\shell\\open\\command";

// Each test gets a fresh TempRoot, and host() is the emulated host that every helper under test
// receives.
class Process : public ::testing::Test {
protected:
    test::TempRoot root;
    host::Host& host() { return root.host(); }

    // Waits (bounded) until the tool log holds `n` lines; detached programs
    // write theirs after the call that started them has returned.
    std::vector<std::string> wait_for_log(std::size_t n) {
        // The 20-second bound means a tool that never writes fails the test with a short log
        // instead of hanging it. The 10 ms sleep keeps the poll cheap.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            auto log = root.tool_log();
            // Returns as soon as enough lines exist, or whatever is there at the deadline. Callers
            // check the size themselves.
            if (log.size() >= n || std::chrono::steady_clock::now() > deadline) return log;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

TEST_F(Process, RunningCheckPassesTheFixedArguments) {
    // A single CSV row in the shape tasklist prints with /FO CSV /NH is enough for a true answer.
    root.logging_tool("tasklist", "\"FiveM.exe\",\"4242\",\"Console\",\"1\",\"312,400 K\"\r\n");
    EXPECT_TRUE(is_fivem_running(host()));
    ASSERT_EQ(root.tool_log().size(), 1u);
    // Arguments are logged tab-separated, so this pins the image filter and both format flags
    // exactly.
    EXPECT_EQ(root.tool_log()[0], "tasklist\t/FI\tIMAGENAME eq FiveM.exe\t/FO\tCSV\t/NH");
}

TEST_F(Process, RunningCheckReadsTheOutput) {
    // Each case replaces the tasklist tool. The expected answers show that the image name matches
    // without regard to case, the exit code is ignored, non-UTF-8 bytes around the row do not stop
    // the match, and a longer name that only starts with FiveM does not count.
    struct Case {
        const char* out;
        int code;
        bool running;
    } cases[] = {
        {"\"FIVEM.EXE\",\"4242\",\"Console\",\"1\",\"312,400 K\"\r\n", 0, true},
        {"\"fivem.exe\",\"1\"\r\n", 1, true},  // exit code is not looked at
        {"\xff\xfe\"FiveM.exe\",\"1\"", 0, true},  // bytes that are not UTF-8 around it
        {"\"FiveM_b2944_GTAProcess.exe\",\"77\",\"Console\",\"1\",\"9 K\"\r\n", 0, false},
        {"INFO: No tasks are running which match the specified criteria.\r\n", 0, false},
        {"", 0, false},
    };
    for (const auto& c : cases) {
        root.logging_tool("tasklist", c.out, c.code);
        EXPECT_EQ(is_fivem_running(host()), c.running) << c.out;
    }
}

// With no tasklist tool installed, the check answers false instead of reporting an error.
TEST_F(Process, RunningCheckWithoutTasklistIsFalse) { EXPECT_FALSE(is_fivem_running(host())); }

// Exit code 0 maps to the closed message, while 128 and 1 both map to the nothing-open message,
// whatever the output text says.
TEST_F(Process, KillMapsTheExitCode) {
    root.logging_tool("taskkill", "SUCCESS: The process with PID 4242 has been terminated.\r\n", 0);
    EXPECT_EQ(kill_fivem(host()), "Procesos de FiveM cerrados. Ya puedes abrirlo limpio.");
    root.logging_tool("taskkill", "ERROR: The process \"FiveM*\" not found.\r\n", 128);
    EXPECT_EQ(kill_fivem(host()), "No había procesos de FiveM abiertos.");
    root.logging_tool("taskkill", "", 1);
    EXPECT_EQ(kill_fivem(host()), "No había procesos de FiveM abiertos.");
    auto log = root.tool_log();
    ASSERT_EQ(log.size(), 3u);
    // taskkill gets force, tree and a wildcard image filter, identical on every call.
    for (const auto& l : log) EXPECT_EQ(l, "taskkill\t/F\t/T\t/FI\tIMAGENAME eq FiveM*");
}

// When taskkill cannot be started, the error is the system text for ENOENT rather than either
// Spanish message.
TEST_F(Process, KillWithoutTaskkillIsTheSystemText) {
    auto r = kill_fivem(host());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), host::os_error(ENOENT).text());
}

TEST_F(Process, OpenWithoutProgramFound) {
    // An empty CitizenFX.ini in the install folder is not enough. Without FiveM.exe the open fails
    // before explorer is ever run.
    root.write("C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app\\CitizenFX.ini", "");
    root.logging_tool("explorer");
    auto r = open_fivem(host());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No encontramos tu FiveM.exe. Instálalo desde la pestaña «Instalar FiveM».");
    EXPECT_TRUE(root.tool_log().empty());
}

TEST_F(Process, OpenWhenThePathIsGone) {
    // Detection saw the program; the drive went away before the start.
    root.logging_tool("explorer");
    // Passing a status skips detection. Its path does not exist in the temp root, so open refuses
    // without running explorer.
    FivemStatus found{true, "E:\\FiveM\\FiveM.exe", "registro"};
    auto r = open_fivem(host(), found);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "La ruta de FiveM ya no existe (¿unidad desconectada?). Reinstálalo desde «Instalar FiveM».");
    EXPECT_TRUE(root.tool_log().empty());
}

TEST_F(Process, OpenWithoutExplorer) {
    // The program and its handler exist but no explorer tool is installed, so the error wraps the
    // ENOENT system text.
    root.write("C:\\Games\\FiveM\\FiveM.exe", "x");
    root.reg_sz(kHandler, "", "\"C:\\Games\\FiveM\\FiveM.exe\" \"%1\"");
    auto r = open_fivem(host());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No se pudo abrir FiveM: " + host::os_error(ENOENT).text() + ". Ábrelo manualmente.");
}

TEST_F(Process, OpenStartsExplorerWithThePathAndDoesNotWait) {
    root.write("C:\\Program Files\\FiveM\\FiveM.exe", "x");
    root.reg_sz(kHandler, "", "\"C:\\Program Files\\FiveM\\FiveM.exe\" \"%1\"");
    // This explorer stays until the test lets it go; open_fivem must not wait.
    auto release = root.root() / "release";
    // The explorer script logs its first argument, then polls for the release file up to 400 times
    // at 0.05 s (20 s) before logging done. This lets the test see whether open_fivem returned
    // while explorer was still waiting.
    root.tool("explorer",
              "printf 'explorer\\t%s\\n' \"$1\" >> \"$TOLV_TOOL_LOG\"\n"
              "i=0; while [ ! -e '" + release.string() + "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
              "echo done >> \"$TOLV_TOOL_LOG\"");
    auto r = open_fivem(host());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "C:\\Program Files\\FiveM\\FiveM.exe");
    auto log = wait_for_log(1);
    ASSERT_GE(log.size(), 1u);
    EXPECT_EQ(log[0], "explorer\tC:\\Program Files\\FiveM\\FiveM.exe");
    // A second line here would mean explorer had already ended, which happens only once its
    // 20-second poll runs out.
    EXPECT_EQ(log.size(), 1u) << "explorer ended before it was released";
    // Creating the release file lets explorer log done, so the next wait sees exactly two lines.
    std::ofstream(release) << "";
    EXPECT_EQ(wait_for_log(2).size(), 2u);
}

TEST_F(Process, InstallDirIsCreatedAndStable) {
    // On the default machine, LOCALAPPDATA is the player's AppData\Local, and the call creates
    // FiveM beneath it.
    auto first = get_install_dir(host());
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, "C:\\Users\\player\\AppData\\Local\\FiveM");
    EXPECT_TRUE(std::filesystem::is_directory(root.native(*first)));
    // Calling again when the folder already exists yields the same value rather than an error.
    EXPECT_EQ(get_install_dir(host()), first);
}

TEST_F(Process, InstallDirJoinsAfterATrailingSeparator) {
    root.machine({{"environment", {{"LOCALAPPDATA", "D:\\Data\\"}}}});
    EXPECT_EQ(get_install_dir(host()), "D:\\Data\\FiveM");
    EXPECT_TRUE(std::filesystem::is_directory(root.native("D:\\Data\\FiveM")));
}

TEST_F(Process, InstallDirWithoutLocalAppData) {
    // Only APPDATA is set, and the expected error shows there is no fallback to it.
    root.machine({{"environment", {{"APPDATA", "C:\\Users\\player\\AppData\\Roaming"}}}});
    auto r = get_install_dir(host());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No se encontró LOCALAPPDATA");
}

TEST_F(Process, InstallDirCreationFailureIsTheSystemText) {
    // Directory creation at the exact install path fails with EACCES, and the error is that system
    // text unchanged.
    root.host().inject_failure(host::FsOp::CreateDirs, "C:\\Users\\player\\AppData\\Local\\FiveM", EACCES);
    auto r = get_install_dir(host());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), host::os_error(EACCES).text());
}

TEST_F(Process, InstallDirRefusesANulInTheVariable) {
    // The explicit length 10 keeps the embedded NUL in the value. The call must fail and create
    // nothing under the mapped c/Data folder.
    root.machine({{"environment", {{"LOCALAPPDATA", std::string("C:\\Data\0\\x", 10)}}}});
    auto r = get_install_dir(host());
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_FALSE(std::filesystem::exists(root.root() / "c" / "Data"));
}

}  // namespace
}  // namespace tolv::game
