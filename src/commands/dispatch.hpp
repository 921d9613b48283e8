#pragma once
// The page's named commands enter here. The shell hands over every request
// whose name does not start with "plugin:".
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace tolv::commands {

struct AppContext;
struct CommandDef;

using Json = nlohmann::ordered_json;

struct CommandRequest {
    std::string name;
    // The arguments object as the page sent it; absent when the call used a
    // raw bytes payload instead of JSON.
    std::optional<nlohmann::json> args;
    // Called exactly once, from any thread: a JSON value or an error text.
    std::function<void(Result<Json>)> respond;
};

// The shell's answer for a name that is not a command.
std::string command_not_found_text(std::string_view name);

class Dispatcher {
public:
    // Serves build_command_table().
    explicit Dispatcher(AppContext& ctx);
    // Serves the given rows instead (tests of the dispatcher itself).
    Dispatcher(AppContext& ctx, std::vector<CommandDef> table);
    // Waits for every running task, then stops the pools.
    ~Dispatcher();
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // True when `req.name` is a command: the request is then answered exactly
    // once (before return for sync commands, later for async ones) and its
    // contents belong to the dispatcher. False leaves `req` untouched; the
    // caller answers command_not_found_text(name).
    bool dispatch_command(CommandRequest& req);

    // What the launcher does on its own when it starts, on the blocking pool
    // like a command's work (drain() waits for it too): putting right what a
    // mod command killed half way left behind.
    void start_up_work();

    // Waits until every task started so far has answered (tests, shutdown).
    // Never call it from inside a command.
    void drain();

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace tolv::commands
