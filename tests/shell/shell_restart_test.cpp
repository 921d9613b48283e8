// Restarting the program: the argument list it comes back with, the
// program's file by name after an update replaced it, and a fresh image in
// the same process that holds nothing of the old one. This test program plays
// the launcher itself (see the helper modes below).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/core/restart.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace tolv::shell;

namespace {

constexpr const char* kMarkerVar = "TOLV_TEST_RESTART_MARKER";

void append(const std::string& file, const std::string& line) { std::ofstream(file, std::ios::app) << line << "\n"; }

// A socket listening on a loopback port, as the old image holds its bus
// connection and the web view's sockets (0 asks for a free port).
int listen_on(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);  // no close-on-exec, on purpose
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 1) != 0) return -1;
    return s;
}

int port_of(int s) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// Before the tests run: this program plays the restarted process and the
// launcher whose file an update replaced. Plain start: the first image takes
// a port and restarts; "--restarted": the second image writes down its
// process, its arguments and whether the port was free again for it.
// "--missing-program": a restart towards a file that is not there, its text
// written down. "--own-file": says "ready", waits for the end of its input
// (its file is replaced meanwhile), then writes down its own file's name.
[[maybe_unused]] const bool helper_mode = [] {
    const char* marker = std::getenv(kMarkerVar);
    if (!marker) return false;
    std::string m = marker;
    std::vector<std::string> args;
    std::ifstream cmdline("/proc/self/cmdline");
    for (std::string a; std::getline(cmdline, a, '\0');) args.push_back(a);
    std::string mode = args.size() > 1 ? args[1] : "";
    if (mode == "--restarted") {
        int port = std::atoi(std::getenv("TOLV_TEST_RESTART_PORT"));
        std::string line = "new " + std::to_string(::getpid()) + (listen_on(port) >= 0 ? " port free" : " port taken");
        for (std::size_t i = 1; i < args.size(); ++i) line += " " + args[i];
        append(m, line);
        std::_Exit(0);
    }
    if (mode == "--missing-program") {
        auto r = restart_in_place("/nonexistent/tolvanique-launcher", {"tolvanique-launcher"});
        append(m, r ? std::string("restarted") : r.error());
        std::_Exit(0);
    }
    if (mode == "--own-file") {
        if (::write(1, "ready\n", 6) != 6) std::_Exit(1);
        for (char c; ::read(0, &c, 1) > 0;) {
        }
        append(m, current_executable().string());
        std::_Exit(0);
    }
    int s = listen_on(0);
    ::setenv("TOLV_TEST_RESTART_PORT", std::to_string(port_of(s)).c_str(), 1);
    append(m, "old " + std::to_string(::getpid()));
    auto again = restart_in_place(current_executable(), restart_arguments({args[0], "--restarted", "--minimized", "x"}));
    append(m, "could not restart: " + again.error());
    std::_Exit(1);
}();

std::vector<std::string> lines_of(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A file of its own for what a helper writes down.
fs::path fresh_marker(const std::string& name) {
    fs::path p = fs::temp_directory_path() / ("tolv-restart-" + name + "-" + std::to_string(::getpid()) + ".log");
    fs::remove(p);
    return p;
}

// Starts `program` (this test program or a copy of it) in a helper mode:
// `mode` after its name, the marker file in its environment.
pid_t start_helper(const std::string& program, const std::string& mode, const fs::path& marker,
                   const posix_spawn_file_actions_t* actions = nullptr) {
    std::string var = std::string(kMarkerVar) + "=" + marker.string();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(var.data());
    env.push_back(nullptr);
    std::string name = program, arg = mode;
    std::vector<char*> argv{name.data()};
    if (!arg.empty()) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), env.data()), 0);
    return pid;
}

bool ended_well(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(Restart, ComesBackWithTheSameArgumentsButShown) {
    struct Case {
        std::vector<std::string> args, expected;
    } cases[] = {
        {{"/opt/tl/tolvanique-launcher"}, {"/opt/tl/tolvanique-launcher"}},
        {{"tl", "--minimized"}, {"tl"}},
        {{"tl", "--x", "--minimized", "--y", "--minimized"}, {"tl", "--x", "--y"}},
        // Only the exact switch is the minimised start.
        {{"tl", "--Minimized", "-minimized", "--minimized=1"}, {"tl", "--Minimized", "-minimized", "--minimized=1"}},
        // The program's own name is kept whatever it is.
        {{"--minimized", "--minimized"}, {"--minimized"}},
    };
    for (const auto& c : cases) EXPECT_EQ(restart_arguments(c.args), c.expected);
}

TEST(Restart, ProgramFileIsNamedByItsPathAfterAnUpdateReplacedIt) {
    // A copy of this program runs, and its file is replaced as an update's
    // installer replaces the launcher's: the system then names the running
    // image "... (deleted)", and the restart must take the new file.
    fs::path dir = fs::temp_directory_path() / ("tolv-own-file-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path program = dir / "tolvanique-launcher";
    fs::copy_file("/proc/self/exe", program);
    fs::permissions(program, fs::perms::owner_all);
    fs::path marker = fresh_marker("own-file");

    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = start_helper(program.string(), "--own-file", marker, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    std::string said;
    char c;
    while (said.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) said += c;
    ::close(out[0]);
    EXPECT_EQ(said, "ready\n");

    std::ofstream(dir / "new-version", std::ios::binary) << "#!/bin/sh\n";
    fs::rename(dir / "new-version", program);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe").string(), program.string() + " (deleted)");
    ::close(in[1]);  // the helper goes on
    ASSERT_TRUE(ended_well(pid));

    EXPECT_EQ(lines_of(marker), (std::vector<std::string>{program.string()}));
    fs::remove(marker);
    fs::remove_all(dir);
}

TEST(Restart, FreshImageInTheSameProcessHoldsNothingOfTheOld) {
    fs::path marker = fresh_marker("fresh-image");
    pid_t pid = start_helper(current_executable().string(), "", marker);
    ASSERT_TRUE(ended_well(pid));
    // The same process throughout (whoever waits for it still does), with
    // the old image's port free again and the arguments of a shown start.
    EXPECT_EQ(lines_of(marker), (std::vector<std::string>{"old " + std::to_string(pid),
                                                          "new " + std::to_string(pid) + " port free --restarted x"}));
    fs::remove(marker);
}

TEST(Restart, MissingProgramIsTheSystemsText) {
    // In a process of its own: a failed restart has already marked every
    // descriptor of its process close-on-exec.
    fs::path marker = fresh_marker("missing");
    ASSERT_TRUE(ended_well(start_helper(current_executable().string(), "--missing-program", marker)));
    EXPECT_EQ(lines_of(marker), (std::vector<std::string>{"No such file or directory (os error 2)"}));
    fs::remove(marker);
}
