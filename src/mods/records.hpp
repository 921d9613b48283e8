#pragma once
// What every mod operation shares: the install request, the installed-mod
// records, the manifest "mods.json" and the marker folder ".tolvanique" in
// FiveM's data folder:
//   .tolvanique\mods.json        the manifest
//   .tolvanique\backups\<id>\    copies of the files a mod replaced, at their rel
//   .tolvanique\_tmp_install     scratch: a catalogue archive as downloaded, unpacked
//                                into its "unpacked" folder
//   .tolvanique\_tmp_local       scratch: an unpacked local archive or copied file
//   .tolvanique\journal.json     the mod command under way (mods/journal.hpp)
//   .tolvanique\mods.lock        held by the one mod command that runs
//   .tolvanique\kept\<id>\       saved copies no record owns any more, kept aside
//   .tolvanique\*.damaged-<stamp>.json
//                                a journal or manifest that could not be read back,
//                                set aside whole (host/stored_json.hpp)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/host.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace tolv::mods {

struct InstallReq {
    std::string id;
    std::string name;
    std::string version;
    std::string url;
    std::string sha256;  // empty: no check
    std::string dest;
};

struct InstalledFile {
    std::string rel;  // relative to FiveM.app, backslashes
    bool backed_up = false;
};

struct InstalledMod {
    std::string id;
    std::string name;
    std::string version;
    std::string dest;
    std::uint64_t file_count = 0;
    std::vector<InstalledFile> files;
};

struct ModIntegrity {
    std::string id;
    std::string name;
    bool ok = true;
    std::uint64_t missing = 0;
    std::uint64_t total = 0;
};

// Folder and file names of the marker folder.
std::string marker_dir(std::string_view app);
std::string manifest_path(std::string_view app);
// The backup folder of `id`, always with a separator after it: the id is
// then read as every saved copy's path reads it, as a folder on the way
// (Windows drops one trailing dot there and keeps spaces). A path ending in
// the id would lose every trailing dot and space and name another folder.
std::string backup_dir(std::string_view app, std::string_view id);
// A folder path as the player sees it: as Windows reads it, with no
// separator after it.
std::string shown_folder(std::string_view dir);

// One plain folder name: not empty, not "." or "..", no '\', '/' or ':'.
bool is_plain_folder_name(std::string_view id);
// "mods", "plugins" or "citizen", exactly.
bool is_allowed_dest(std::string_view dest);

// Two ids whose backup folders are one folder on Windows (read by Win32's
// rules, names compared as NTFS does) have equal keys.
std::string backup_key(std::string_view id);
// The first record whose id differs from `id` but names the same backup
// folder (case, a trailing dot): the two could no longer tell their saved
// copies apart.
std::optional<std::size_t> folder_twin(const std::vector<InstalledMod>& mods, std::string_view id);

// Records read back from the manifest are checked before the launcher deletes
// or overwrites anything for them: the id must be a plain folder name, dest
// one of the three, and every rel a relative path without ".." lying inside
// FiveM.app\dest.
bool is_safe_record(const InstalledMod& m);
bool is_safe_rel(std::string_view dest, std::string_view rel);

// The mods of a manifest's text, by the strict record rules; none when the
// text breaks them.
std::optional<std::vector<InstalledMod>> parse_manifest(std::string_view text);
// The manifest's mods; empty when it is absent or unreadable. Never fails.
std::vector<InstalledMod> load_manifest(host::Host& host, std::string_view app);
// Replaces "mods.json" with exactly this list, through a temporary file and
// a rename. A "mods.json" that exists but cannot be read is first moved
// aside (to "mods.damaged-<stamp>.json") so the player's data is kept. Errors
// are the system's text.
Result<void> save_manifest(host::Host& host, std::string_view app, const std::vector<InstalledMod>& mods);
// The manifest's text for this list (pretty, 2-space indent, no final newline).
std::string manifest_text(const std::vector<InstalledMod>& mods);

// Reads `entry` (object or six-string array) and checks the id. The error is
// the reason only; the caller wraps it in the shell's argument error.
Result<InstallReq> read_install_req(const nlohmann::json& entry);

json::Ordered to_json(const InstalledFile& f);
json::Ordered to_json(const InstalledMod& m);
json::Ordered to_json(const ModIntegrity& m);

// The synchronous commands: lists that never fail.
json::Ordered installed_mods(host::Host& host);
json::Ordered mods_integrity(host::Host& host);
std::vector<ModIntegrity> integrity_of(host::Host& host, std::string_view app, const std::vector<InstalledMod>& mods);

}  // namespace tolv::mods
