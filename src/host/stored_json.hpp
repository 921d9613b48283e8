#pragma once
// JSON files the launcher writes and later reads back (the mod journal and
// manifest, the game-mode state). Whatever is on disk may have been cut
// short, edited or spoiled: it is read within bounds, before any value is
// built from it, and a damaged file is set aside under a name that says so,
// so what it held stays for the player and the next read starts clean.
#include <chrono>
#include <cstdio>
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
        Damaged,     // the file is there but cannot be ours as it stands
        Unreadable,  // the system refused it
    };
    State state = State::Absent;
    std::string text;
    std::string reason;  // Damaged: which check failed, in Spanish; Unreadable: the system's text
};

// The file at `path`, no larger than `bounds.max_bytes` (checked before it is
// read), valid UTF-8 and nested no deeper than `bounds.max_depth`.
inline StoredText read_stored(host::Host& host, std::string_view path, Bounds bounds) {
    StoredText out;
    auto read = host::read_bounded(host, path, bounds.max_bytes);
    if (!read) {
        if (host::classify(read.error()) == host::ErrKind::NotFound && !host.symlink_metadata(path)) return out;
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

// Renames the damaged file aside; answers its new path, or the system's
// error text (the file then stays where it was).
inline Result<std::string> set_aside_damaged(host::Host& host, std::string_view path) {
    std::string aside = damaged_path(host, path);
    if (auto r = host.rename(path, aside); !r) return fail(r.error().text());
    return aside;
}

}  // namespace tolv::json
