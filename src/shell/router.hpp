#pragma once
// Routing of page requests: "plugin:" names pass the access control and go
// to the shell's own services, every other name goes to the dispatcher.
// Plain C++ so the rules are testable without a display; the window layer
// only moves the answers back onto the UI thread.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "util/result.hpp"

namespace tolv::shell {

using Json = commands::Json;
// Called exactly once per request, from any thread.
using Reply = std::function<void(Result<Json>)>;

// What the page posts: {"cmd": NAME, "args": {...}}.
struct BridgeRequest {
    std::string cmd;
    std::optional<nlohmann::json> args;
};

// Text over json::kRequestBounds is refused before it is parsed.
Result<BridgeRequest> parse_bridge_request(std::string_view text);

struct PluginName {
    std::string plugin;   // "window"
    std::string command;  // "minimize"
};

// "plugin:window|minimize" -> {window, minimize}; none for other names.
std::optional<PluginName> split_plugin_name(std::string_view name);

class Router {
public:
    using PluginHandler = std::function<void(const nlohmann::json& args, Reply reply)>;
    // The dispatcher's entry: true when it took the request.
    using CommandSink = std::function<bool(commands::CommandRequest&)>;

    Router(std::string window_label, CommandSink sink);

    // Registers the body of one plugin command under its full name.
    void add(std::string full_name, PluginHandler handler);

    // Answers through `reply` exactly once.
    void route(BridgeRequest req, bool local_page, Reply reply);
    // A page that is not the embedded one is refused without `text` being read.
    void route_text(std::string_view text, bool local_page, Reply reply);

private:
    std::string window_label_;
    CommandSink sink_;
    std::map<std::string, PluginHandler, std::less<>> plugins_;
};

}  // namespace tolv::shell
