/*
 * Runs one command through a Dispatcher and blocks for its result. The request's callback fulfils
 * a shared promise with the result and the id of the thread it ran on. The caller waits on the
 * future only when dispatch_command accepted the request.
 */
#pragma once
// Sends one request through a dispatcher and waits for its answer.
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "lib/dispatch.hpp"

namespace tolv::lib::test {

struct Answer {
    bool dispatched = false;
    Result<Json> value = fail("no answer");
    std::thread::id thread;
};

inline Answer call(Dispatcher& d, std::string name, std::optional<nlohmann::json> args = nlohmann::json::object()) {
    // The callback copies the shared_ptr, so the promise stays alive for as long as the dispatcher
    // keeps the callback.
    auto promise = std::make_shared<std::promise<std::pair<Result<Json>, std::thread::id>>>();
    auto future = promise->get_future();
    CommandRequest req{std::move(name), std::move(args), [promise](Result<Json> r) {
                           promise->set_value({std::move(r), std::this_thread::get_id()});
                       }};
    Answer a;
    a.dispatched = d.dispatch_command(req);
    // When the request is refused, the function returns without waiting, and value keeps its "no
    // answer" failure.
    if (!a.dispatched) return a;
    auto [value, thread] = future.get();
    a.value = std::move(value);
    a.thread = thread;
    return a;
}

}  // namespace tolv::lib::test
