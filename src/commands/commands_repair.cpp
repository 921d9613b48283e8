// Cache, crash diagnosis and network test rows.
#include "caches/caches.hpp"
#include "commands/command_table.hpp"
#include "crashes/crash_report.hpp"
#include "game/fivem.hpp"
#include "netcheck/ping.hpp"
#include "util/json.hpp"

namespace tolv::commands {
namespace {

// When the blocking part fails, the page gets an empty list rather than an error.
Result<Json> scan_cache(Call& call) {
    auto entries = call.blocking([&] { return caches::scan_cache(call.ctx.host); });
    return caches::to_json(entries ? *entries : std::vector<caches::CacheEntry>{});
}

// A failed blocking part answers a size of 0, so the page cannot tell it from an empty folder.
Result<Json> fivem_size(Call& call) {
    auto size = call.blocking([&] { return caches::fivem_size(call.ctx.host); });
    return Json(size ? *size : std::uint64_t{0});
}

Result<Json> clean_cache(Call& call) {
    auto keys = call.args.text_list("keys");
    if (!keys) return fail(keys.error());
    // A failed blocking part is an error here, not a neutral answer.
    auto freed = call.blocking([&] { return caches::clean_cache(call.ctx.host, *keys); });
    if (!freed) return fail(freed.error());
    if (!*freed) return fail(freed->error());
    return Json(**freed);
}

// Registered as Async, so this runs directly on a worker, not on the blocking pool, and its error
// text is passed on unchanged.
Result<Json> repair_fivem(Call& call) {
    auto msg = caches::repair_fivem(call.ctx.host);
    if (!msg) return fail(msg.error());
    return Json(*msg);
}

Result<Json> diagnose_crash(Call& call) {
    // The data folder is looked up on the task; without one the pool is not used.
    auto dir = game::fivem_app_dir(call.ctx.host);
    if (!dir) return crashes::to_json(crashes::empty_report());
    auto report = call.blocking([&] { return crashes::diagnose_folder(call.ctx.host, *dir); });
    return crashes::to_json(report ? *report : crashes::empty_report());
}

// A Sync row: it runs on the calling thread and is answered before dispatch_command returns.
Result<Json> crashes_dir(Call& call) {
    auto dir = crashes::crashes_dir(call.ctx.host);
    return json::or_null(dir);
}

// A missing or null port falls back to netcheck::kDefaultPort. A negative, non-integer or too
// large port (for example 70000) is an argument error from read_port. A failed blocking part
// answers the empty result.
Result<Json> ping_server(Call& call) {
    auto host = call.args.text("host");
    if (!host) return fail(host.error());
    auto port = call.args.opt_port("port");
    if (!port) return fail(port.error());
    const std::uint16_t p = port->value_or(netcheck::kDefaultPort);
    auto result = call.blocking([&] { return netcheck::ping_server(*host, p); });
    return netcheck::to_json(result ? *result : netcheck::empty_result());
}

}  // namespace

// clean_cache and repair_fivem carry Effect::ChangesFiles, so they must enter the work gate, and a
// busy gate answers kWorkBusyText without running them. Sync rows run on the caller; Async and
// AsyncPool rows run as tasks on the workers pool.
void add_repair_commands(CommandTable& t) {
    t.push_back({"scan_cache", CommandClass::AsyncPool, scan_cache});
    t.push_back({"clean_cache", CommandClass::AsyncPool, clean_cache, Effect::ChangesFiles});
    t.push_back({"fivem_size", CommandClass::AsyncPool, fivem_size});
    t.push_back({"repair_fivem", CommandClass::Async, repair_fivem, Effect::ChangesFiles});
    t.push_back({"diagnose_crash", CommandClass::AsyncPool, diagnose_crash});
    t.push_back({"crashes_dir", CommandClass::Sync, crashes_dir});
    t.push_back({"ping_server", CommandClass::AsyncPool, ping_server});
}

}  // namespace tolv::commands
