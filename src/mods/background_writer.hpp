#pragma once
// Writing a file on a thread of its own, so the next piece can be made
// (decoded, received) while the last one goes to disk.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host.hpp"
#include "util/result.hpp"

namespace tolv::mods {

// One piece is written while the caller fills the next; pieces are written
// in the order they are handed over. Creating it may throw std::system_error
// when no thread can be started.
class BackgroundWriter {
public:
    BackgroundWriter(host::WriteFile& file, std::size_t buffer) : file_(file), spare_(buffer), thread_([this] { run(); }) {}
    ~BackgroundWriter() {
        {
            std::lock_guard lock(mu_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    // Hands the first n bytes of buf over and gives back in its place the
    // buffer of the piece before (`buffer` bytes at first); fails with the
    // error of an earlier piece, and then takes nothing.
    Result<void> put(std::vector<char>& buf, std::size_t n) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !busy_; });
        if (err_) return fail(*err_);
        std::swap(buf, spare_);
        n_ = n;
        busy_ = true;
        cv_.notify_all();
        return {};
    }
    // Waits until every piece is written.
    Result<void> drain() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !busy_; });
        if (err_) return fail(*err_);
        return {};
    }

private:
    void run() {
        std::unique_lock lock(mu_);
        for (;;) {
            cv_.wait(lock, [&] { return busy_ || quit_; });
            if (!busy_) return;
            lock.unlock();
            auto w = file_.write(spare_.data(), n_);
            lock.lock();
            if (!w) err_ = w.error().text();
            busy_ = false;
            cv_.notify_all();
        }
    }
    host::WriteFile& file_;
    std::vector<char> spare_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::size_t n_ = 0;
    bool busy_ = false, quit_ = false;
    std::optional<std::string> err_;
    std::thread thread_;
};

}  // namespace tolv::mods
