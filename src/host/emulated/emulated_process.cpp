// Console tools, detached programs and the browser: found by bare name on PATH.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "host/emulated/emulated_common.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace tolv::host {

using emu::err;
using emu::bad_name;

namespace {

// Spawns `program` (looked up on PATH) with stdin from /dev/null; stdout to
// `out_fd` (or /dev/null when -1), stderr to /dev/null.
HResult<pid_t> spawn(const std::string& program, const std::vector<std::string>& args, int out_fd) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child applies these actions in order: stdin, then stdout to the pipe or /dev/null, then
    // stderr.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // argv[0] is the name as given. posix_spawnp searches PATH only when the name has no slash.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawnp returns its error number rather than setting errno.
    if (rc != 0) return err(rc);
    return pid;
}

}  // namespace

HResult<ToolOutput> EmulatedHost::run_tool(std::string_view tool, const std::vector<std::string>& args) {
    change();
    // A slash is refused, so a tool is found only through the PATH lookup.
    if (bad_name(tool) || tool.empty() || tool.find('/') != std::string_view::npos) return err(ENOENT);
    for (const auto& a : args)
        if (bad_name(a)) return err(EINVAL);
    int fds[2];
    // Close-on-exec keeps the read end out of the child. The dup2 copy on fd 1 does not carry the
    // flag, so the child can still write.
    if (::pipe2(fds, O_CLOEXEC) != 0) return err(errno);
    auto pid = spawn(std::string(tool), args, fds[1]);
    ::close(fds[1]);
    if (!pid) {
        ::close(fds[0]);
        return std::unexpected(pid.error());
    }
    ToolOutput out;
    char buf[8192];
    for (;;) {
        // All of stdout is gathered in memory until end of file. A read error other than EINTR
        // stops collection with the output gathered so far.
        ssize_t r = ::read(fds[0], buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (r == 0) break;
        out.out.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A tool ended by a signal reports exit code 1.
    out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    return out;
}

HStatus EmulatedHost::start_detached(std::string_view program, const std::vector<std::string>& args) {
    change();
    // Unlike run_tool, a program holding a slash is run directly by its path.
    if (bad_name(program) || program.empty()) return err(ENOENT);
    for (const auto& a : args)
        if (bad_name(a)) return err(EINVAL);
    auto pid = spawn(std::string(program), args, -1);
    if (!pid) return std::unexpected(pid.error());
    // Never waited for by the caller; reap it so no zombie stays behind.
    std::thread([p = *pid] {
        int st = 0;
        while (::waitpid(p, &st, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

HStatus EmulatedHost::open_browser(std::string_view url) {
    if (bad_name(url)) return err(EINVAL);
    // $BROWSER is a colon-separated list of commands; "%s" takes the URL,
    // otherwise it is appended. The first that starts wins.
    if (const char* b = std::getenv("BROWSER"); b && *b) {
        std::string list(b);
        std::size_t start = 0;
        OsError last = os_error(ENOENT);
        // Using <= lets a trailing colon give one final empty segment, which is skipped. For
        // example, "firefox %s:lynx" tries "firefox URL", then "lynx URL".
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            std::string cmd = list.substr(start, end - start);
            start = end + 1;
            if (cmd.empty()) continue;
            std::vector<std::string> words;
            std::istringstream ws(cmd);
            // Words split on whitespace with no quoting, so a command path containing spaces
            // cannot be given.
            for (std::string w; ws >> w;) words.push_back(w);
            if (words.empty()) continue;
            bool placed = false;
            for (auto& w : words)
                if (auto pos = w.find("%s"); pos != std::string::npos) {
                    // Only the first "%s" in each word is replaced.
                    w.replace(pos, 2, url);
                    placed = true;
                }
            if (!placed) words.emplace_back(url);
            std::string prog = words.front();
            words.erase(words.begin());
            auto r = start_detached(prog, words);
            if (r) return r;
            last = r.error();
        }
        // Holds the error of the last entry tried, or ENOENT when every entry was empty.
        return std::unexpected(last);
    }
    // Without $BROWSER, xdg-open gets the URL.
    return start_detached("xdg-open", {std::string(url)});
}

}  // namespace tolv::host
