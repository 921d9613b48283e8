#pragma once
// Runs real code in a child process whose emulated machine loses power at
// its Nth change (EmulatedHost::cut_power_at): the child ends on the spot,
// a copy or write struck in the middle left half done.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>

#include "host/emulated/emulated_host.hpp"

namespace tolv::test {

// Runs `work` in a child with the power cut at change `n`. True when the
// cut came; false when `work` ran to its end first.
inline bool cut_power_during(host::EmulatedHost& h, std::uint64_t n, const std::function<void(host::Host&)>& work) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        h.cut_power_at(n);
        work(h);
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return false;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
    throw std::runtime_error("the child ended another way: status " + std::to_string(status));
}

}  // namespace tolv::test
