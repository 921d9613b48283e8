#pragma once
// JSON files the launcher writes and later reads back (the mod journal and
// manifest, the game-mode state). Whatever is on disk may have been cut
// short, edited or spoiled: it is read within bounds, before any value is
// built from it, and a damaged file is set aside under a name that says so,
// so what it held stays for the player and the next read starts clean.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.hpp"
#include "host/read_bounded.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/text.hpp"
#include "util/winpath.hpp"

namespace tolv::json {

struct StoredText {
    enum class State {
        Absent,      // nothing at the path
        Read,        // `text` holds the file, within the bounds and valid UTF-8
        Damaged,     // what is there cannot be ours as it stands, or is no file at all
        Unreadable,  // the system refused it
    };
    State state = State::Absent;
    std::string text;
    std::string reason;  // Damaged: which check failed, in Spanish; Unreadable: the system's text
    // What was read, so that only that is ever set aside: the file opened,
    // held open so that its identity cannot pass to a file made later; or,
    // when nothing could be opened, the entry that stood at the path.
    std::shared_ptr<host::ReadFile> file;
    std::optional<host::FileId> entry;
};

// Why the entry at `path` is nothing a stored file can be read from (a
// folder, a broken link, a pipe or a device), or nothing when it is a file.
inline std::optional<std::string> not_a_file(host::Host& host, std::string_view path, const host::FileMeta& entry) {
    if (entry.is_file) return std::nullopt;
    if (entry.is_dir) return "es una carpeta, no un archivo";
    if (entry.is_link) {
        auto to = host.metadata(path);
        if (!to) {
            if (host::classify(to.error()) == host::ErrKind::AccessDenied) return std::nullopt;
            return "es un enlace que no lleva a ningún archivo";
        }
        if (to->is_file) return std::nullopt;
        if (to->is_dir) return "es un enlace a una carpeta, no un archivo";
    }
    return "no es un archivo sino una tubería o un dispositivo";
}

// The file at `path`, no larger than `bounds.max_bytes` (checked before it is
// read), valid UTF-8 and nested no deeper than `bounds.max_depth`. The host
// opens plain files only and never waits on what it finds, so whatever
// stands at the path the answer comes at once.
inline StoredText read_stored(host::Host& host, std::string_view path, Bounds bounds) {
    StoredText out;
    auto file = host.open_read(path);
    if (!file) {
        auto entry = host.symlink_metadata(path);
        if (!entry) {
            if (host::classify(file.error()) != host::ErrKind::NotFound) {
                out.state = StoredText::State::Unreadable;
                out.reason = file.error().text();
            }
            return out;
        }
        out.entry = entry->id;
        if (auto why = not_a_file(host, path, *entry)) {
            out.state = StoredText::State::Damaged;
            out.reason = std::move(*why);
        } else {
            out.state = StoredText::State::Unreadable;
            out.reason = file.error().text();
        }
        return out;
    }
    out.file = std::move(*file);
    auto read = host::read_bounded(*out.file, bounds.max_bytes);
    if (!read) {
        out.state = StoredText::State::Unreadable;
        out.reason = read.error().text();
        return out;
    }
    if (read->too_large) {
        out.state = StoredText::State::Damaged;
        out.reason = "ocupa más de " + std::to_string(bounds.max_bytes) + " bytes";
        return out;
    }
    std::string bytes = std::move(read->bytes);
    out.state = StoredText::State::Damaged;
    if (!text::is_valid_utf8(bytes)) {
        out.reason = "no es texto UTF-8 válido";
    } else if (nesting_depth(bytes, bounds.max_depth) > bounds.max_depth) {
        out.reason = "anida más de " + std::to_string(bounds.max_depth) + " niveles";
    } else {
        out.state = StoredText::State::Read;
        out.text = std::move(bytes);
    }
    return out;
}

// Where a damaged "name.ext" goes: "name.damaged-<UTC stamp>.ext" beside it,
// with " (2)", " (3)"... after the stamp when that is taken.
inline std::string damaged_path(host::Host& host, std::string_view path) {
    const std::string_view bare = winpath::extension(path);
    const std::string ext = bare.empty() ? std::string() : "." + std::string(bare);
    const std::string stem(path.substr(0, path.size() - ext.size()));
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day ymd{day};
    const hh_mm_ss hms{now - day};
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    const std::string base = stem + ".damaged-" + stamp;
    std::string out = base + ext;
    for (int n = 2; host.symlink_metadata(out); ++n) out = base + " (" + std::to_string(n) + ")" + ext;
    return out;
}

// Whether `path` still leads to what `read` read.
inline bool still_there(host::Host& host, std::string_view path, const StoredText& read) {
    if (read.file) {
        // Links followed, as the open followed them.
        auto now = host.metadata(path);
        const auto id = read.file->id();
        return now && id && now->id == id;
    }
    auto now = host.symlink_metadata(path);
    return now && read.entry && now->id == read.entry;
}

// Renames what `read` read aside and answers its new path. Only that is
// ever moved: when the path leads elsewhere by now (a newer file written
// over it), nothing moves. The caller keeps whoever writes the path from
// doing so meanwhile (the lock its writers take). On failure the answer is
// a Spanish clause that names the path: "no pudimos apartar <path>: <why>".
inline Result<std::string> set_aside_damaged(host::Host& host, std::string_view path, const StoredText& read) {
    const std::string refused = "no pudimos apartar " + std::string(path) + ": ";
    if (!still_there(host, path, read)) return fail(refused + "cambió mientras lo leíamos");
    std::string aside = damaged_path(host, path);
    if (auto r = host.rename(path, aside); !r) return fail(refused + r.error().text());
    return aside;
}

// The lock files kept beside the stored files (the mod folder's, the game
// mode's): what one holds never matters, only that it can be locked. What
// stands at its path and is no file (a folder, a pipe, a socket, a link to
// nothing or to itself) would block every taker for good, so it is set
// aside as a damaged stored file is and a fresh lock file made.
enum class LockWait { Wait, DontWait };

// The lock of `path`. With DontWait the answer is no lock (null) while
// anyone else holds it. On failure a Spanish sentence that names the path.
inline Result<std::unique_ptr<host::FileLock>> take_lock(host::Host& host, std::string_view path, LockWait wait) {
    std::string why;
    // Two takers may find the same thing there: the one whose set-aside
    // comes second finds the fresh file and tries again.
    for (int tries = 0; tries < 3; ++tries) {
        auto lock = wait == LockWait::Wait ? host.lock_file(path) : host.try_lock_file(path);
        if (lock) return std::move(*lock);
        why = lock.error().text();
        auto entry = host.symlink_metadata(path);
        if (!entry) continue;
        auto not_file = not_a_file(host, path, *entry);
        if (!not_file) break;  // a file, which the system refuses
        StoredText found;
        found.state = StoredText::State::Damaged;
        found.entry = entry->id;
        auto aside = set_aside_damaged(host, path, found);
        if (!aside) why = *not_file + ", y " + aside.error();
    }
    return fail("No pudimos usar el archivo de bloqueo " + std::string(path) + ": " + why);
}

}  // namespace tolv::json
