// The shell's own rows: the close-to-tray flag and the backup file commands.
#include "commands/command_table.hpp"
#include "commands/shell_commands.hpp"
#include "host/read_bounded.hpp"
#include "host/write_atomic.hpp"
#include "util/text.hpp"

namespace tolv::commands {

// A nonzero too_large is the file's size and is quoted in the error. For example, a 5 MiB file
// reports 5242880 bytes against the limit of 4194304 (4 << 20).
Result<std::string> backup_read(host::Host& host, const std::string& path) {
    auto read = host::read_bounded(host, path, kBackupMaxBytes);
    if (!read) return fail(read.error().text());
    if (read->too_large)
        return fail("file too large for a backup document: " + std::to_string(read->too_large) + " bytes (at most " +
                    std::to_string(kBackupMaxBytes) + ")");
    std::string bytes = std::move(read->bytes);
    // Bytes that are not valid UTF-8 are refused, so the page only receives text it can hold as a
    // string.
    if (!text::is_valid_utf8(bytes)) return fail("stream did not contain valid UTF-8");
    return bytes;
}

Result<void> backup_write(host::Host& host, const std::string& path, const std::string& contents) {
    // Through a file beside it and a rename: a write that fails part-way
    // (a full disk) leaves the player's earlier copy whole.
    auto done = host::write_file_atomic(host, path, contents, kBackupPartSuffix);
    // The host's error is turned into its text, because the command answers only strings.
    if (!done) return fail(done.error().text());
    return {};
}

// Each of these rows is Sync with no effect flag, so it runs on the calling thread and never
// passes the work gate.
void add_shell_commands(CommandTable& t) {
    t.push_back({"set_close_to_tray", CommandClass::Sync, [](Call& c) -> Result<Json> {
                     auto enabled = c.args.boolean("enabled");
                     if (!enabled) return fail(enabled.error());
                     // A relaxed store: the flag becomes visible to readers eventually, with no
                     // ordering against any other memory.
                     c.ctx.tray_prefs.close_to_tray.store(*enabled, std::memory_order_relaxed);
                     return Json(nullptr);
                 }});
    // Missing or non-string `path` is the shell's argument error; on success the whole file's text
    // is the answer.
    t.push_back({"backup_read", CommandClass::Sync, [](Call& c) -> Result<Json> {
                     auto path = c.args.text("path");
                     if (!path) return fail(path.error());
                     auto text = backup_read(c.ctx.host, *path);
                     if (!text) return fail(text.error());
                     return Json(std::move(*text));
                 }});
    // Both `path` and `contents` must be strings. On success the answer is null, and any write
    // failure is passed on as its text.
    t.push_back({"backup_write", CommandClass::Sync, [](Call& c) -> Result<Json> {
                     auto path = c.args.text("path");
                     if (!path) return fail(path.error());
                     auto contents = c.args.text("contents");
                     if (!contents) return fail(contents.error());
                     auto done = backup_write(c.ctx.host, *path, *contents);
                     if (!done) return fail(done.error());
                     return Json(nullptr);
                 }});
}

}  // namespace tolv::commands
