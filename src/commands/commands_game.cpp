// Detection and process control rows.
#include "commands/command_table.hpp"
#include "game/detect.hpp"
#include "game/process.hpp"

namespace tolv::commands {
namespace {

// Turns a text result into a JSON string and passes an error text through unchanged; the three
// process rows below use it.
Result<Json> text_or_error(Result<std::string> r) {
    if (!r) return fail(r.error());
    return Json(*r);
}

}  // namespace

void add_game_commands(CommandTable& t) {
    t.push_back({"detect_fivem", CommandClass::Async,
                 [](Call& c) -> Result<Json> { return game::to_json(game::detect_fivem(c.ctx.host)); }});
    t.push_back({"fivem_dir", CommandClass::Async, [](Call& c) -> Result<Json> {
                     auto dir = game::fivem_app_dir(c.ctx.host);
                     // Null when `fivem_app_dir` finds no folder.
                     return dir ? Json(*dir) : Json(nullptr);
                 }});
    t.push_back({"detect_gtav", CommandClass::Async,
                 [](Call& c) -> Result<Json> { return game::to_json(game::detect_gtav(c.ctx.host)); }});
    t.push_back({"kill_fivem", CommandClass::Async,
                 [](Call& c) { return text_or_error(game::kill_fivem(c.ctx.host)); }});
    t.push_back({"open_fivem", CommandClass::Sync,
                 [](Call& c) { return text_or_error(game::open_fivem(c.ctx.host)); }});
    t.push_back({"get_install_dir", CommandClass::Sync,
                 [](Call& c) { return text_or_error(game::get_install_dir(c.ctx.host)); }});
    // Answers a JSON boolean straight from the check, with no error case.
    t.push_back({"is_fivem_running", CommandClass::Sync,
                 [](Call& c) -> Result<Json> { return Json(game::is_fivem_running(c.ctx.host)); }});
}

}  // namespace tolv::commands
