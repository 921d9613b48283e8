/*
 * Finds the program's file, builds the restart arguments and replaces the process image through
 * execv; restart_in_place returns only on failure.
 */
#include "shell/core/restart.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "shell/startup.hpp"

namespace tolv::shell {

namespace fs = std::filesystem;

fs::path current_executable() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    // execv does not search PATH, so this bare name is resolved against the current directory.
    if (ec) return fs::path("tolvanique-launcher");
    std::string s = p.string();
    constexpr std::string_view deleted = " (deleted)";
    if (s.ends_with(deleted)) s.resize(s.size() - deleted.size());
    return s;
}

std::vector<std::string> restart_arguments(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < args.size(); ++i)
        if (i == 0 || args[i] != kMinimizedSwitch) out.push_back(args[i]);
    return out;
}

Result<void> restart_in_place(const fs::path& program, const std::vector<std::string>& args) {
    // Every descriptor beyond the standard three closes with the old image,
    // also those some library opened without saying so.
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        // Fallback when close_range is unavailable: each descriptor up to the open-file limit is
        // marked by hand, and those that are not open fail fcntl and are skipped.
        for (int fd = 3, top = static_cast<int>(::sysconf(_SC_OPEN_MAX)); fd < top; ++fd) {
            int flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
    std::vector<std::string> text = args.empty() ? std::vector<std::string>{program.string()} : args;
    std::vector<char*> argv;
    // argv points into text's strings, so text must stay alive until execv.
    for (auto& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    return fail(errno_text(errno));
}

}  // namespace tolv::shell
