/*
 * Counts work inside the gate; enter and leave must pair, close shuts it and waits until the count
 * is zero, reopen lets work in.
 */
#include "commands/work_gate.hpp"

namespace tolv::commands {

bool WorkGate::enter() {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    ++inside_;
    return true;
}

void WorkGate::leave() {
    std::lock_guard lk(mu_);
    if (--inside_ == 0) idle_.notify_all();
}

void WorkGate::close(const std::function<void()>& waiting) {
    std::unique_lock lk(mu_);
    closed_ = true;
    if (inside_ == 0) return;
    if (waiting) {
        // The lock is dropped so `waiting` can run long, or call enter, without deadlocking.
        lk.unlock();
        waiting();
        lk.lock();
    }
    idle_.wait(lk, [&] { return inside_ == 0; });
}

void WorkGate::reopen() {
    std::lock_guard lk(mu_);
    closed_ = false;
}

}  // namespace tolv::commands
