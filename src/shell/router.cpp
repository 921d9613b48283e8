/*
 * Turns page messages into calls. route_text refuses any page that isn't the embedded one, parses
 * the JSON into a BridgeRequest and passes it to route. route sends "plugin:" names through the
 * ACL check to the handlers registered with add, and sends every other name, for local pages only,
 * to the dispatcher's sink. Each path ends in exactly one reply.
 */
#include "shell/router.hpp"

#include "shell/acl.hpp"
#include "util/json.hpp"

namespace tolv::shell {

Result<BridgeRequest> parse_bridge_request(std::string_view text) {
    auto parsed = json::parse_bounded(text, json::kRequestBounds);
    // A parse error other than "not JSON", such as exceeding the bounds, is reported with its own
    // text. Plain non-JSON falls through to the generic object message below.
    if (!parsed && parsed.error() != "not JSON") return fail("invalid bridge request: " + parsed.error());
    if (!parsed || !parsed->is_object()) return fail("invalid bridge request: not a JSON object");
    nlohmann::json& doc = *parsed;
    auto cmd = doc.find("cmd");
    if (cmd == doc.end() || !cmd->is_string()) return fail("invalid bridge request: `cmd` must be a string");
    BridgeRequest req;
    req.cmd = cmd->get<std::string>();
    // Any non-null args value is kept as given, even a non-object such as 5.
    auto args = doc.find("args");
    // A call without arguments reads as an empty arguments object.
    if (args == doc.end() || args->is_null())
        req.args = nlohmann::json::object();
    else
        req.args = std::move(*args);
    return req;
}

// Splits at the first bar: "plugin:window" gives an empty command, and "plugin:a|b|c" gives plugin
// a with command b|c.
std::optional<PluginName> split_plugin_name(std::string_view name) {
    constexpr std::string_view prefix = "plugin:";
    if (!name.starts_with(prefix)) return std::nullopt;
    auto rest = name.substr(prefix.size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos) return PluginName{std::string(rest), {}};
    return PluginName{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

Router::Router(std::string window_label, CommandSink sink)
    : window_label_(std::move(window_label)), sink_(std::move(sink)) {}

// Registering the same name again replaces the earlier handler.
void Router::add(std::string full_name, PluginHandler handler) { plugins_[std::move(full_name)] = std::move(handler); }

void Router::route(BridgeRequest req, bool local_page, Reply reply) {
    if (req.cmd.starts_with("plugin:")) {
        // The ACL check comes before the lookup, so a refused name gets the ACL error whether or
        // not a handler exists.
        if (auto ok = check_plugin_acl(req.cmd, window_label_, local_page); !ok) {
            reply(fail(ok.error()));
            return;
        }
        auto it = plugins_.find(req.cmd);
        if (it == plugins_.end()) {
            reply(fail(commands::command_not_found_text(req.cmd)));
            return;
        }
        // parse_bridge_request always sets args. The fallback covers requests built elsewhere.
        it->second(req.args.value_or(nlohmann::json::object()), std::move(reply));
        return;
    }
    // The program's own commands carry no permission of their own; only the
    // embedded page may reach them, never a page loaded from elsewhere.
    if (!local_page) {
        reply(fail("Command " + req.cmd + " not allowed by ACL"));
        return;
    }
    commands::CommandRequest creq;
    creq.name = req.cmd;
    creq.args = std::move(req.args);
    // Copied rather than moved, because reply is still needed below if the sink is absent or
    // declines.
    creq.respond = reply;
    // A missing sink, or one that returns false, answers as an unknown command. When the sink
    // takes the request, answering through respond is its job.
    if (!sink_ || !sink_(creq)) reply(fail(commands::command_not_found_text(req.cmd)));
}

void Router::route_text(std::string_view text, bool local_page, Reply reply) {
    // Nothing is open to a page loaded from elsewhere, so its message is
    // refused before it is read.
    if (!local_page) {
        reply(fail("Request not allowed by ACL"));
        return;
    }
    auto req = parse_bridge_request(text);
    if (!req) {
        reply(fail(req.error()));
        return;
    }
    route(std::move(*req), local_page, std::move(reply));
}

}  // namespace tolv::shell
