// Mod manager rows.
#include "commands/command_table.hpp"
#include "mods/install.hpp"
#include "mods/local.hpp"
#include "mods/records.hpp"

namespace tolv::commands {
namespace {

// `entry` is an InstallReq object, or an array of its six strings in field
// order; its id must be one plain folder name. Every failure is the shell's
// argument error for `entry`.
Result<mods::InstallReq> read_entry(const Args& args) {
    auto sent = args.raw("entry");
    if (!sent) return fail(sent.error());
    nlohmann::json value;
    if ((*sent)->is_array()) {
        auto list = args.text_list("entry");
        if (!list) return fail(list.error());
        value = *list;
    } else {
        auto rec = args.string_record("entry", {"id", "name", "version", "url", "sha256", "dest"});
        if (!rec) return fail(rec.error());
        value = nlohmann::json::object();
        for (const auto& [k, v] : *rec) value[k] = v;
    }
    auto req = mods::read_install_req(value);
    if (!req) return fail(args.invalid("entry", req.error()));
    return req;
}

Result<Json> text_answer(Result<Result<std::string>> r) {
    if (!r) return fail(r.error());  // the blocking part failed
    if (!*r) return fail(r->error());
    return Json(**r);
}

Result<Json> install_mod(Call& call) {
    auto req = read_entry(call.args);
    if (!req) return fail(req.error());
    // The scratch folder is made ready on the pool, the download streams
    // into it on the task, and the checks and the install run on the pool.
    auto target = call.blocking([&] { return mods::prepare_archive_target(call.ctx.host, *req); });
    if (!target) return fail(target.error());
    auto archive = mods::download_archive(call.ctx.host, req->url, std::move(*target));
    if (!archive) return fail(archive.error());
    return text_answer(call.blocking([&] { return mods::install_downloaded_mod(call.ctx.host, *req, *archive); }));
}

Result<Json> uninstall_mod(Call& call) {
    auto id = call.args.text("id");
    if (!id) return fail(id.error());
    return text_answer(call.blocking([&] { return mods::uninstall_mod(call.ctx.host, *id); }));
}

Result<Json> analyze_local_mod(Call& call) {
    auto path = call.args.text("path");
    if (!path) return fail(path.error());
    auto r = call.blocking([&] { return mods::analyze_local_mod(call.ctx.host, *path); });
    if (!r) return fail(r.error());
    if (!*r) return fail(r->error());
    return mods::to_json(**r);
}

Result<Json> install_local_mod(Call& call) {
    auto path = call.args.text("path");
    if (!path) return fail(path.error());
    auto dest = call.args.opt_text("destOverride");
    if (!dest) return fail(dest.error());
    return text_answer(call.blocking([&] { return mods::install_local_mod(call.ctx.host, *path, *dest); }));
}

}  // namespace

void add_mod_commands(CommandTable& t) {
    t.push_back({"installed_mods", CommandClass::Sync,
                 [](Call& c) -> Result<Json> { return mods::installed_mods(c.ctx.host); }});
    t.push_back({"mods_integrity", CommandClass::Sync,
                 [](Call& c) -> Result<Json> { return mods::mods_integrity(c.ctx.host); }});
    t.push_back({"install_mod", CommandClass::AsyncPool, install_mod, Effect::ChangesFiles});
    t.push_back({"uninstall_mod", CommandClass::AsyncPool, uninstall_mod, Effect::ChangesFiles});
    t.push_back({"analyze_local_mod", CommandClass::AsyncPool, analyze_local_mod, Effect::ChangesFiles});
    t.push_back({"install_local_mod", CommandClass::AsyncPool, install_local_mod, Effect::ChangesFiles});
}

}  // namespace tolv::commands
