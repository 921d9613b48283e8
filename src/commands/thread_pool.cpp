/*
 * Runs submitted jobs on threads started on demand, with at most max_running_ jobs counted as
 * running at once, and lets a thread end after keep_alive_ without work. submit queues a job and
 * calls wake_locked, which wakes idle threads or starts new ones only for jobs that can start and
 * that no thread is already heading for; run is each thread's loop, taking jobs under mu_. A
 * finished thread marks its Worker done, and the next submit splices it out with reap_locked and
 * joins it. Park uses the thread-local pointer that run sets, so a blocked pool thread stops
 * counting as running.
 */
#include "commands/thread_pool.hpp"

#include <algorithm>
#include <system_error>

namespace tolv::commands::detail {
namespace {
// Set by run for the thread's life in the pool; on any other thread it stays null, so Park does
// nothing there.
thread_local ThreadPool* tl_pool = nullptr;
}

// A limit of zero becomes 1, so a queued job can always start.
ThreadPool::ThreadPool(std::size_t max_running, std::chrono::milliseconds keep_alive)
    : max_running_(std::max<std::size_t>(1, max_running)), keep_alive_(keep_alive) {}

ThreadPool::~ThreadPool() {
    std::list<Worker> all;
    {
        std::unique_lock lk(mu_);
        stopping_ = true;
        work_cv_.notify_all();
        // The wait releases mu_, and threads keep draining the queue: run only leaves once
        // stopping_ is set and queue_ is empty.
        exit_cv_.wait(lk, [&] { return live_ == 0; });
        // With live_ at zero every run has finished, so the joins below happen without mu_ held.
        all.splice(all.end(), workers_);
    }
    for (auto& w : all)
        if (w.thread.joinable()) w.thread.join();
}

void ThreadPool::submit(std::function<void()> job) {
    std::list<Worker> finished;
    {
        std::lock_guard lk(mu_);
        queue_.push_back(std::move(job));
        // This may start the first thread; if no thread is alive and none could be started, live_
        // stays 0.
        wake_locked();
        if (live_ == 0) {
            // Nothing could ever run it: hand the job back as a failure.
            queue_.pop_back();
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "no pool thread could be started");
        }
        // Threads of done workers are joined after the lock is released, so joining does not block
        // other callers of mu_.
        reap_locked(finished);
    }
    for (auto& w : finished)
        if (w.thread.joinable()) w.thread.join();
}

void ThreadPool::wake_locked() {
    if (queue_.empty() || running_ >= max_running_) return;
    // Jobs that could start now, e.g. 5 queued, limit 4, 1 running gives 3.
    const std::size_t can_run = std::min(queue_.size(), max_running_ - running_);
    // Threads already on their way to the queue: signalled idle ones and new ones.
    std::size_t coming = signalled_ + starting_;
    while (coming < can_run) {
        // An idle thread not yet signalled is woken before any new thread is started.
        if (idle_ > signalled_) {
            ++signalled_;
            work_cv_.notify_one();
        } else {
            // The Worker is placed first so the lambda gets its address; list elements never move.
            workers_.emplace_back();
            Worker* w = &workers_.back();
            try {
                w->thread = std::thread([this, w] { run(w); });
            } catch (...) {
                // No thread to be had now; threads alive pick the work up.
                workers_.pop_back();
                // The job stays queued; submit throws only when no thread at all is alive.
                return;
            }
            // Counted until the new thread reaches run, so a later wake_locked does not start
            // another for the same job.
            ++starting_;
            ++live_;
        }
        ++coming;
    }
}

void ThreadPool::reap_locked(std::list<Worker>& out) {
    for (auto it = workers_.begin(); it != workers_.end();) {
        auto next = std::next(it);
        // next is taken before the splice, which moves it into out.
        if (it->done) out.splice(out.end(), workers_, it);
        it = next;
    }
}

void ThreadPool::run(Worker* self) {
    tl_pool = this;
    std::unique_lock lk(mu_);
    // The starter held mu_ while counting starting_, so this decrement always follows that
    // increment.
    --starting_;
    for (;;) {
        // running_ can exceed the limit after a Park ends, so a job starts only below it.
        if (!queue_.empty() && running_ < max_running_) {
            auto job = std::move(queue_.front());
            queue_.pop_front();
            ++running_;
            // Jobs run unlocked so they can call submit or Park, which take mu_.
            lk.unlock();
            try {
                job();
            } catch (...) {
                // Jobs answer their own failures; a stray exception must not
                // take the pool thread down with it.
            }
            job = nullptr;  // captured state goes before the lock is retaken
            lk.lock();
            --running_;
            continue;
        }
        if (stopping_ && queue_.empty()) break;
        ++idle_;
        const bool timed_out = work_cv_.wait_for(lk, keep_alive_) == std::cv_status::timeout;
        --idle_;
        // Any waking thread uses up one pending signal, not only the signalled one; the count
        // never goes below zero.
        if (signalled_ > 0) --signalled_;
        // A timeout with work queued or stopping set loops again instead of ending.
        if (timed_out && queue_.empty() && !stopping_) break;
    }
    --live_;
    // Lets reap_locked hand this Worker out for joining; exit_cv_ wakes the destructor waiting for
    // live_ to reach zero.
    self->done = true;
    exit_cv_.notify_all();
    tl_pool = nullptr;
}

ThreadPool::Park::Park() : pool_(tl_pool) {
    if (!pool_) return;
    std::lock_guard lk(pool_->mu_);
    // Freeing this slot lets another queued job start while this thread blocks; wake_locked gets a
    // thread to take it.
    --pool_->running_;
    pool_->wake_locked();
}

ThreadPool::Park::~Park() {
    if (!pool_) return;
    std::lock_guard lk(pool_->mu_);
    // This can push running_ past max_running_, e.g. limit 1 with another job started during the
    // park; new jobs wait until it drops.
    ++pool_->running_;
}

}  // namespace tolv::commands::detail
