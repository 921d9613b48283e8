#pragma once
// Runs real code in a child process whose host loses power at its Nth
// change to the machine (file, folder, registry or tool run): the process
// ends on the spot, a copy or write caught in the middle left half done.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include "commands/forwarding_host.hpp"

namespace tolv::test {

class PowerCutHost final : public commands::test::ForwardingHost {
public:
    PowerCutHost(host::Host& h, std::uint64_t cut_at) : ForwardingHost(h), inner_(h), cut_at_(cut_at) {}

    host::HStatus write_file(std::string_view p, std::string_view b) override {
        if (cut_now()) {
            (void)inner_.write_file(p, b.substr(0, b.size() / 2));
            die();
        }
        return inner_.write_file(p, b);
    }
    R<std::unique_ptr<host::WriteFile>> create_file(std::string_view p) override {
        if (cut_now()) die();
        return inner_.create_file(p);
    }
    host::HStatus copy_file(std::string_view a, std::string_view b) override {
        if (cut_now()) {
            if (auto bytes = inner_.read_file(a)) (void)inner_.write_file(b, std::string_view(*bytes).substr(0, bytes->size() / 2));
            die();
        }
        return inner_.copy_file(a, b);
    }
    host::HStatus rename(std::string_view a, std::string_view b) override { return cut(), inner_.rename(a, b); }
    host::HStatus remove_file(std::string_view p) override { return cut(), inner_.remove_file(p); }
    host::HStatus remove_dir(std::string_view p) override { return cut(), inner_.remove_dir(p); }
    host::HStatus create_dirs(std::string_view p) override { return cut(), inner_.create_dirs(p); }
    host::HStatus remove_tree(std::string_view p) override { return cut(), inner_.remove_tree(p); }
    host::HStatus reg_write(Hive a, std::string_view b, std::string_view c, const host::RegValue& d) override {
        return cut(), inner_.reg_write(a, b, c, d);
    }
    host::HStatus reg_delete(Hive a, std::string_view b, std::string_view c) override {
        return cut(), inner_.reg_delete(a, b, c);
    }
    R<host::ToolOutput> run_tool(std::string_view t, const std::vector<std::string>& a) override {
        return cut(), inner_.run_tool(t, a);
    }

private:
    bool cut_now() { return ++count_ == cut_at_; }
    void cut() {
        if (cut_now()) die();
    }
    [[noreturn]] static void die() {
        ::kill(::getpid(), SIGKILL);
        ::_exit(137);
    }
    host::Host& inner_;
    std::uint64_t cut_at_;
    std::atomic<std::uint64_t> count_{0};
};

// Runs `work` in a child with the power cut at change `n`. True when the
// cut came; false when `work` ran to its end first.
inline bool cut_power_during(host::Host& h, std::uint64_t n, const std::function<void(host::Host&)>& work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        PowerCutHost cutting(h, n);
        work(cutting);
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
