#pragma once
// Calls that must never wait on a named pipe (FIFO) standing where a file
// is expected. A call that does wait would hold the test for good, so it
// runs on a thread of its own: when it has not answered long after any
// answer would have come, the test fails and the pipes are opened for
// writing, which lets a reader blocked on them go, and held open for
// reading until the call answers, which lets a writer go and write.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tolv::test {

template <class F>
auto answer_without_waiting_on(const std::vector<std::filesystem::path>& pipes, const std::string& what, F fn)
    -> decltype(fn()) {
    auto done = std::async(std::launch::async, std::move(fn));
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
        ADD_FAILURE() << what << " waited on a pipe where a file was expected";
        std::vector<int> readers;
        for (const auto& p : pipes)
            if (int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) readers.push_back(fd);
        // Each open of a blocked reader needs a writer of its own.
        while (done.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout)
            for (const auto& p : pipes)
                if (int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
        for (int fd : readers) ::close(fd);
    }
    return done.get();
}

}  // namespace tolv::test
