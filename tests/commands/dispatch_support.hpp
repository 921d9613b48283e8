/*
 * Lets a test send one request through a Dispatcher and block until its respond callback fires. It
 * records whether the name was routed, the result, and which thread answered. CommandFixture
 * builds an app context over a temporary root, puts a dispatcher in front of it, and flattens each
 * answer into the JSON text the page would receive.
 */
#pragma once
// Sends one request through a dispatcher and waits for its answer.
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "commands/app_context.hpp"
#include "commands/dispatch.hpp"
#include "support/temp_root.hpp"

namespace tolv::commands::test {

// A false dispatched means the dispatcher declined the name; value then keeps its initial failure
// and thread stays default.
struct Answer {
    bool dispatched = false;
    Result<Json> value = fail("no answer");
    std::thread::id thread;
};

inline Answer call(Dispatcher& d, std::string name, std::optional<nlohmann::json> args = nlohmann::json::object()) {
    // The promise sits in a shared_ptr so the callback copy kept by the dispatcher owns it,
    // whichever thread runs that copy.
    auto promise = std::make_shared<std::promise<std::pair<Result<Json>, std::thread::id>>>();
    auto future = promise->get_future();
    CommandRequest req{std::move(name), std::move(args), [promise](Result<Json> r) {
                           promise->set_value({std::move(r), std::this_thread::get_id()});
                       }};
    Answer a;
    a.dispatched = d.dispatch_command(req);
    if (!a.dispatched) return a;
    // Blocks until the callback has run, so a request that is dispatched but never answered hangs
    // here.
    auto [value, thread] = future.get();
    a.value = std::move(value);
    a.thread = thread;
    return a;
}

// A fresh emulated machine behind the real command table.
class CommandFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ctx = make_app_context(t.host(), Settings::compiled());
        dispatcher = std::make_unique<Dispatcher>(*ctx);
    }
    void TearDown() override { dispatcher.reset(); }

    // The answer as the page would see it: {"ok":...} or {"err":"..."}.
    std::string call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        Answer a = test::call(*dispatcher, name, std::move(args));
        if (!a.dispatched) return "not a command";
        Json out = Json::object();
        if (a.value)
            out["ok"] = *a.value;
        else
            out["err"] = a.value.error();
        return out.dump();
    }

    tolv::test::TempRoot t;
    std::unique_ptr<AppContext> ctx;
    std::unique_ptr<Dispatcher> dispatcher;
};

}  // namespace tolv::commands::test
