// The account group: sign-in, session token, profile, captures, sharing and
// rich presence.
#include "auth/login.hpp"
#include "auth/session.hpp"
#include "captures/captures.hpp"
#include "captures/share.hpp"
#include "commands/command_table.hpp"
#include "presence/presence.hpp"

namespace tolv::commands {

void add_account_commands(CommandTable& t) {
    // Only the wait for the browser goes through `blocking`; `run` turns a throw from it, or a
    // pool failure, into the sign-in's error text.
    t.push_back({"discord_login", CommandClass::AsyncPool, [](Call& c) -> Result<Json> {
                     // The wait for the browser holds a pool thread; the
                     // exchange runs in the task.
                     auto run = [&c](const std::function<Result<auth::CallbackResult>()>& wait)
                         -> Result<auth::CallbackResult> {
                         auto r = c.blocking(wait);
                         if (!r) return fail(r.error());
                         return std::move(*r);
                     };
                     return auth::discord_login(c.ctx.host, c.ctx.settings, {}, run);
                 }});
    // Answers the token as a JSON string, or null, without reading any argument.
    t.push_back({"get_saved_token", CommandClass::Sync,
                 [](Call& c) -> Result<Json> { return auth::get_saved_token(c.ctx.host); }});
    // Always answers null, because `logout` ignores every failure.
    t.push_back({"logout", CommandClass::Sync, [](Call& c) -> Result<Json> {
                     auth::logout(c.ctx.host);
                     return Json(nullptr);
                 }});
    t.push_back({"refresh_profile", CommandClass::Async, [](Call& c) -> Result<Json> {
                     // A token that `text` rejects answers its invalid-arguments text before any
                     // request is made.
                     auto token = c.args.text("token");
                     if (!token) return fail(token.error());
                     return auth::refresh_profile(c.ctx.settings, *token);
                 }});
    t.push_back({"list_captures", CommandClass::AsyncPool, [](Call& c) -> Result<Json> {
                     // Roots are resolved on the calling thread; only the walk goes to the pool.
                     auto roots = captures::capture_roots(c.ctx.host);
                     auto items = c.blocking([&] { return captures::collect_captures(c.ctx.host, roots); });
                     // A failed blocking part answers an empty list rather than an error.
                     if (!items) return Json::array();
                     return captures::to_json(*items);
                 }});
    t.push_back({"read_snapmatic", CommandClass::AsyncPool, [](Call& c) -> Result<Json> {
                     auto path = c.args.text("path");
                     if (!path) return fail(path.error());
                     // The result is nested: the outer layer fails when the blocking part threw,
                     // and the inner one when the file could not be read or held no complete JPEG.
                     auto url = c.blocking([&] { return captures::read_snapmatic(c.ctx.host, *path); });
                     if (!url) return fail(url.error());
                     if (!*url) return fail(url->error());
                     return Json(std::move(**url));
                 }});
    t.push_back({"share_capture", CommandClass::AsyncPool, [](Call& c) -> Result<Json> {
                     // Arguments are read in the order token, path, caption, and the first one
                     // that fails is the answer.
                     auto token = c.args.text("token");
                     if (!token) return fail(token.error());
                     auto path = c.args.text("path");
                     if (!path) return fail(path.error());
                     auto caption = c.args.opt_text("caption");
                     if (!caption) return fail(caption.error());
                     auto body = c.blocking([&] { return captures::build_share_body(c.ctx.host, *path, *caption); });
                     if (!body) return fail(body.error());
                     if (!*body) return fail(body->error());
                     // The post runs outside `blocking`, on the thread running the body, after the
                     // file has been read and encoded.
                     auto sent = captures::post_share(c.ctx.settings, *token, **body);
                     if (!sent) return fail(sent.error());
                     return Json(nullptr);
                 }});
    t.push_back({"set_presence", CommandClass::Sync, [](Call& c) -> Result<Json> {
                     // Both texts are required, and details is checked first.
                     auto details = c.args.text("details");
                     if (!details) return fail(details.error());
                     auto state = c.args.text("state");
                     if (!state) return fail(state.error());
                     auto done = c.ctx.presence->set_presence(c.ctx.host, c.ctx.settings, *details, *state);
                     if (!done) return fail(done.error());
                     return Json(nullptr);
                 }});
    t.push_back({"clear_presence", CommandClass::Sync, [](Call& c) -> Result<Json> {
                     // Always answers null; clearing reports no failure.
                     c.ctx.presence->clear_presence();
                     return Json(nullptr);
                 }});
}

}  // namespace tolv::commands
