// Restarting the program: the argument list it comes back with, and a fresh
// image in the same process that holds nothing of the old one. This test
// program plays the restarted process itself (see the helper mode below).
#include <gtest/gtest.h>

#include <arpa/inet.h>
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

// Before the tests run. The first image takes a port and restarts; the
// second writes down its process, its arguments and whether the port was
// free again for it.
[[maybe_unused]] const bool helper_mode = [] {
    const char* marker = std::getenv(kMarkerVar);
    if (!marker) return false;
    std::string m = marker;
    std::vector<std::string> args;
    std::ifstream cmdline("/proc/self/cmdline");
    for (std::string a; std::getline(cmdline, a, '\0');) args.push_back(a);
    if (args.size() > 1 && args[1] == "--restarted") {
        int port = std::atoi(std::getenv("TOLV_TEST_RESTART_PORT"));
        std::string line = "new " + std::to_string(::getpid()) + (listen_on(port) >= 0 ? " port free" : " port taken");
        for (std::size_t i = 1; i < args.size(); ++i) line += " " + args[i];
        append(m, line);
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

TEST(Restart, ProgramFileIsNamedByItsPath) {
    auto exe = current_executable();
    EXPECT_TRUE(exe.is_absolute()) << exe;
    EXPECT_TRUE(fs::exists(exe)) << exe;
    EXPECT_FALSE(exe.string().ends_with(" (deleted)"));
}

TEST(Restart, FreshImageInTheSameProcessHoldsNothingOfTheOld) {
    fs::path marker = fs::temp_directory_path() / ("tolv-restart-" + std::to_string(::getpid()) + ".log");
    fs::remove(marker);
    std::string var = std::string(kMarkerVar) + "=" + marker.string();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(var.data());
    env.push_back(nullptr);
    std::string self = current_executable().string();
    char* argv[] = {self.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, env.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The same process throughout (whoever waits for it still does), with
    // the old image's port free again and the arguments of a shown start.
    EXPECT_EQ(lines_of(marker), (std::vector<std::string>{"old " + std::to_string(pid),
                                                          "new " + std::to_string(pid) + " port free --restarted x"}));
    fs::remove(marker);
}

TEST(Restart, MissingProgramIsTheSystemsText) {
    auto r = restart_in_place("/nonexistent/tolvanique-launcher", {"tolvanique-launcher"});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}
