// The shell's own plugin services for the page, registered under their
// "plugin:NAME|command" names.
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>

#include "shell/gui/ui.hpp"
#include "tolv_config.hpp"

namespace tolv::shell::gui {

namespace {

using Args = nlohmann::json;

void register_app_and_events(Router& router, Ui& ui) {
    auto next_id = std::make_shared<std::atomic<std::uint64_t>>(0);
    router.add("plugin:event|listen", [next_id](const Args&, Reply reply) {
        // The page keeps its own listeners; native code hands out the id.
        reply(Json(++*next_id));
    });
    router.add("plugin:event|unlisten", [](const Args&, Reply reply) { reply(Json(nullptr)); });
    auto emit_cmd = [&ui](const Args& args, Reply reply) {
        auto ev = args.find("event");
        if (ev == args.end() || !ev->is_string()) {
            reply(fail("invalid args `event` for command `emit`: command emit missing required key event"));
            return;
        }
        auto p = args.find("payload");
        ui.emit(ev->get<std::string>(), p == args.end() ? Json(nullptr) : Json::parse(p->dump()));
        reply(Json(nullptr));
    };
    router.add("plugin:event|emit", emit_cmd);
    router.add("plugin:event|emit_to", emit_cmd);

    router.add("plugin:app|version", [](const Args&, Reply r) { r(Json(config::kVersion)); });
    router.add("plugin:app|name", [](const Args&, Reply r) { r(Json(config::kProductName)); });
    router.add("plugin:app|identifier", [](const Args&, Reply r) { r(Json(config::kIdentifier)); });
    router.add("plugin:app|runtime_version", [](const Args&, Reply r) {
        r(Json(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
               std::to_string(webkit_get_micro_version())));
    });
    router.add("plugin:app|supports_multiple_windows", [](const Args&, Reply r) { r(Json(false)); });
}

}  // namespace

void register_services(Router& router, Ui& ui) { register_app_and_events(router, ui); }

}  // namespace tolv::shell::gui
