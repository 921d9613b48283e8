// tolvanique-invoke --root DIR [--setting KEY=VALUE]... COMMAND [ARGS_JSON]
//
// Sends one command through the real dispatcher on the emulated machine at
// DIR and prints one line: {"ok":<answer>} or {"err":"<text>"}. Without
// COMMAND it reads {"cmd":..., "args":...} lines from stdin and answers each
// in order within one process, so per-process state lives across requests.
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_context.hpp"
#include "commands/dispatch.hpp"
#include "host/emulated/emulated_host.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace {

using tolv::commands::Json;

constexpr const char* kUsage =
    "usage: tolvanique-invoke --root DIR [--setting KEY=VALUE]... COMMAND [ARGS_JSON]\n"
    "       tolvanique-invoke --root DIR [--setting KEY=VALUE]...   < requests\n"
    "Without COMMAND, each stdin line is one request {\"cmd\":\"NAME\",\"args\":{...}}.\n";

int usage(const std::string& why) {
    std::cerr << "tolvanique-invoke: " << why << "\n" << kUsage;
    return 2;
}

std::string answer_line(const tolv::Result<Json>& r) {
    Json out = Json::object();
    if (r)
        out["ok"] = *r;
    else
        out["err"] = r.error();
    return tolv::json::compact(out);
}

// Sends one request and waits for its answer.
tolv::Result<Json> run(tolv::commands::Dispatcher& d, std::string name, std::optional<nlohmann::json> args) {
    auto promise = std::make_shared<std::promise<tolv::Result<Json>>>();
    auto answer = promise->get_future();
    tolv::commands::CommandRequest req{name, std::move(args),
                                  [promise](tolv::Result<Json> r) { promise->set_value(std::move(r)); }};
    if (!d.dispatch_command(req)) return tolv::fail(tolv::commands::command_not_found_text(name));
    return answer.get();
}

tolv::Result<Json> run_line(tolv::commands::Dispatcher& d, const std::string& line) {
    auto req = tolv::json::parse_bounded(line, tolv::json::kRequestBounds);
    if (!req) return tolv::fail("invalid request line: " + req.error());
    if (!req->is_object()) return tolv::fail("invalid request line: expected an object");
    auto cmd = req->find("cmd");
    if (cmd == req->end() || !cmd->is_string()) return tolv::fail("invalid request line: missing string member cmd");
    auto args = req->find("args");
    return run(d, cmd->get<std::string>(), args == req->end() ? nlohmann::json::object() : std::move(*args));
}

// One line of input without its line feed. Of a line longer than `limit`
// bytes only the first limit + 1 are kept (enough to refuse it); the rest is
// read and dropped. False at the end of input.
bool read_line(std::istream& in, std::string& line, std::size_t limit) {
    line.clear();
    std::streambuf* buf = in.rdbuf();
    bool any = false;
    for (int c; (c = buf->sbumpc()) != std::char_traits<char>::eof();) {
        any = true;
        if (c == '\n') return true;
        if (line.size() <= limit) line.push_back(static_cast<char>(c));
    }
    return any;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> root;
    tolv::Settings settings = tolv::Settings::compiled();
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (!positional.empty()) {
            positional.push_back(a);
        } else if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (a == "--root") {
            if (++i >= argc) return usage("--root needs a folder");
            root = argv[i];
        } else if (a == "--setting") {
            if (++i >= argc) return usage("--setting needs KEY=VALUE");
            std::string kv = argv[i];
            auto eq = kv.find('=');
            if (eq == std::string::npos) return usage("--setting needs KEY=VALUE, got " + kv);
            if (!settings.set(kv.substr(0, eq), kv.substr(eq + 1)))
                return usage("unknown setting or bad value: " + kv);
        } else if (a.starts_with("--")) {
            return usage("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (!root || root->empty()) return usage("--root is required");
    if (positional.size() > 2) return usage("too many arguments");

    // Arguments over the request bounds are refused like a request line,
    // before they become a value; text that is no JSON is a usage error.
    std::optional<nlohmann::json> args = nlohmann::json::object();
    std::optional<std::string> refused;
    if (positional.size() == 2) {
        auto parsed = tolv::json::parse_bounded(positional[1], tolv::json::kRequestBounds);
        if (parsed)
            args = std::move(*parsed);
        else if (parsed.error() == "not JSON")
            return usage("ARGS_JSON is not valid JSON");
        else
            refused = "invalid arguments: " + parsed.error();
    }

    std::error_code ec;
    std::filesystem::create_directories(*root, ec);
    if (ec) return usage("cannot create the root " + *root + ": " + ec.message());

    if (refused) {
        std::cout << answer_line(tolv::fail(*refused)) << std::endl;
        return 0;
    }
    tolv::host::EmulatedHost host(*root);
    auto ctx = tolv::commands::make_app_context(host, settings);
    tolv::commands::Dispatcher dispatcher(*ctx);

    if (!positional.empty()) {
        std::cout << answer_line(run(dispatcher, positional[0], std::move(args))) << std::endl;
        return 0;
    }
    for (std::string line; read_line(std::cin, line, tolv::json::kRequestBounds.max_bytes);) {
        if (tolv::text::trim(line).empty()) continue;
        std::cout << answer_line(run_line(dispatcher, line)) << std::endl;
    }
    return 0;
}
