// Rows of the tuning commands: hardware summary and advice, the graphics
// settings file, the game mode and the background applications.
#include "commands/command_table.hpp"
#include "game/fivem.hpp"
#include "gamemode/bg_apps.hpp"
#include "gamemode/gamemode.hpp"
#include "graphics/graphics.hpp"
#include "hardware/hardware.hpp"
#include "util/json.hpp"

namespace tolv::commands {

namespace {

// The hardware summary is probed once per process and kept until it exits.
hardware::HardwareCache& hardware_cache() {
    // A function-local static is built the first time any command asks for it, and that first
    // construction is thread-safe. Every hardware command then shares this one object.
    static hardware::HardwareCache cache;
    return cache;
}

// Json is an ordered_json, so the keys keep this order in the answer. The path goes through
// json::or_null.
Json settings_state_json(const graphics::SettingsState& s) {
    Json j = Json::object();
    j["exists"] = s.exists;
    j["has_backup"] = s.has_backup;
    j["path"] = json::or_null(s.path);
    return j;
}

// When the blocking part fails, the page gets unknown_hardware() instead of an error.
Result<Json> detect_hardware(Call& call) {
    auto hw = call.blocking([&] { return hardware_cache().get(call.ctx.host); });
    return hardware::to_json(hw ? *hw : hardware::unknown_hardware());
}

// The hardware probe and the running-process listing share one blocking job, so one failure of
// either gives empty_check().
Result<Json> diagnose(Call& call) {
    auto check = call.blocking([&] {
        auto hw = hardware_cache().get(call.ctx.host);
        return hardware::check_requirements(hw, hardware::running_process_set(call.ctx.host));
    });
    return hardware::to_json(check ? *check : hardware::empty_check());
}

// A failed blocking part answers fallback_recommendation(), so the page always gets some preset.
Result<Json> recommend_preset(Call& call) {
    auto rec = call.blocking([&] { return hardware::recommend_preset(hardware_cache().get(call.ctx.host)); });
    return hardware::to_json(rec ? *rec : hardware::fallback_recommendation());
}

// A Sync row, so this file-state check runs on the calling thread.
Result<Json> settings_state(Call& call) { return settings_state_json(graphics::settings_state(call.ctx.host)); }

// Entries go into the object in the order read_graphics_settings yields them. A repeated name
// overwrites the earlier value but keeps its first position.
Result<Json> read_graphics_settings(Call& call) {
    Json j = Json::object();
    for (auto& [name, value] : graphics::read_graphics_settings(call.ctx.host)) j[name] = value;
    return j;
}

// Registered as Async: this runs directly on a worker, not on the blocking pool, and it passes the
// work gate as a file change.
Result<Json> apply_graphics_preset(Call& call) {
    auto preset = call.args.text("preset");
    if (!preset) return fail(preset.error());
    auto r = graphics::apply_graphics_preset(call.ctx.host, *preset);
    if (!r) return fail(r.error());
    return Json(*r);
}

// `settings` must be an object whose values are all strings. The first non-string value fails the
// whole call, and std::map orders the names by key.
Result<Json> apply_graphics_custom(Call& call) {
    auto settings = call.args.text_map("settings");
    if (!settings) return fail(settings.error());
    auto r = graphics::apply_graphics_custom(call.ctx.host, *settings);
    if (!r) return fail(r.error());
    return Json(*r);
}

// A successful restore answers null; only the error text carries detail.
Result<Json> restore_graphics(Call& call) {
    auto r = graphics::restore_graphics(call.ctx.host);
    if (!r) return fail(r.error());
    return Json(nullptr);
}

// `kill` must be an array of strings; an empty array is accepted.
Result<Json> enable_game_mode(Call& call) {
    auto kill = call.args.text_list("kill");
    if (!kill) return fail(kill.error());
    // FiveM is looked up on the task; only the switch-over goes to the pool.
    auto fivem_exe = game::detect_fivem(call.ctx.host).path;
    auto report = call.blocking([&] { return gamemode::enable_game_mode(call.ctx.host, *kill, fivem_exe); });
    // When the blocking part fails, the page gets failed_report() rather than an error.
    return gamemode::to_json(report ? *report : gamemode::failed_report());
}

Result<Json> disable_game_mode(Call& call) {
    auto done = call.blocking([&] { return gamemode::disable_game_mode(call.ctx.host); });
    // A failed blocking part answers false, the same answer as a disable that reports false.
    return Json(done ? *done : false);
}

// A Sync row that answers the status straight from the calling thread.
Result<Json> game_mode_status(Call& call) { return Json(gamemode::game_mode_status(call.ctx.host)); }

Result<Json> list_bg_apps(Call& call) {
    // When the blocking part fails, the page gets an empty list of background applications.
    auto apps = call.blocking([&] { return gamemode::list_bg_apps(call.ctx.host); });
    return gamemode::to_json(apps ? *apps : std::vector<gamemode::BgApp>{});
}

}  // namespace

// Sync rows answer before dispatch_command returns. Async rows run their body on a worker.
// AsyncPool rows also run on a worker but do their slow part through call.blocking on the blocking
// pool. Every ChangesFiles row first has to enter the work gate.
void add_tuning_commands(CommandTable& t) {
    t.push_back({"detect_hardware", CommandClass::AsyncPool, detect_hardware});
    t.push_back({"diagnose", CommandClass::AsyncPool, diagnose});
    t.push_back({"recommend_preset", CommandClass::AsyncPool, recommend_preset});
    t.push_back({"settings_state", CommandClass::Sync, settings_state});
    t.push_back({"read_graphics_settings", CommandClass::Async, read_graphics_settings});
    t.push_back({"apply_graphics_preset", CommandClass::Async, apply_graphics_preset, Effect::ChangesFiles});
    t.push_back({"apply_graphics_custom", CommandClass::Async, apply_graphics_custom, Effect::ChangesFiles});
    t.push_back({"restore_graphics", CommandClass::Async, restore_graphics, Effect::ChangesFiles});
    t.push_back({"enable_game_mode", CommandClass::AsyncPool, enable_game_mode, Effect::ChangesFiles});
    t.push_back({"disable_game_mode", CommandClass::AsyncPool, disable_game_mode, Effect::ChangesFiles});
    t.push_back({"game_mode_status", CommandClass::Sync, game_mode_status});
    t.push_back({"list_bg_apps", CommandClass::AsyncPool, list_bg_apps});
}

}  // namespace tolv::commands
