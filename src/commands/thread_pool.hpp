#pragma once
// A pool of threads that grows on demand up to a limit of jobs running at
// once and lets idle threads end after a while. A pool thread that waits for
// outside work (a blocking part on the other pool) parks itself, so it does
// not count against the limit while it waits and the pool keeps serving.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace tolv::commands::detail {

class ThreadPool {
public:
    ThreadPool(std::size_t max_running, std::chrono::milliseconds keep_alive);
    // Runs every queued job, then joins the threads.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void submit(std::function<void()> job);

    // While alive, the calling thread (when it belongs to some pool) does not
    // count as running a job of its pool.
    class Park {
    public:
        Park();
        ~Park();
        Park(const Park&) = delete;
        Park& operator=(const Park&) = delete;

    private:
        ThreadPool* pool_;
    };

private:
    struct Worker {
        std::thread thread;
        bool done = false;
    };

    void run(Worker* self);
    // With mu_ held: wakes or starts a thread when queued work can run.
    void wake_locked();
    void reap_locked(std::list<Worker>& out);

    std::mutex mu_;
    std::condition_variable work_cv_;
    std::condition_variable exit_cv_;
    std::deque<std::function<void()>> queue_;
    std::list<Worker> workers_;
    const std::size_t max_running_;
    const std::chrono::milliseconds keep_alive_;
    std::size_t running_ = 0;   // threads inside a job and not parked
    std::size_t idle_ = 0;      // threads waiting for work
    std::size_t signalled_ = 0; // idle threads woken for queued work
    std::size_t starting_ = 0;  // threads started that have not yet looked for work
    std::size_t live_ = 0;      // threads not yet finished
    bool stopping_ = false;
};

}  // namespace tolv::commands::detail
