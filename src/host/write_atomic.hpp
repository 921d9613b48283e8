#pragma once
// Replacing a file whole: the bytes go to a file beside it that is then
// renamed over it, so an interrupted write never leaves half a file behind.
#include <string>
#include <string_view>

#include "host/host.hpp"
#include "host/stored_json.hpp"

namespace tolv::host {

// A replacement that failed: the system's error, and the path of the step
// that failed: the scratch file beside (setting aside what stood there,
// writing or copying to it), or the file itself (the rename over it).
struct ReplaceError : OsError {
    std::string path;
};
using ReplaceStatus = std::expected<void, ReplaceError>;

namespace detail {

inline std::unexpected<ReplaceError> failed_at(std::string_view path, OsError e) {
    return std::unexpected(ReplaceError{std::move(e), std::string(path)});
}

// The scratch name is the launcher's own, yet something else may stand
// there: a folder, a pipe, a socket, a device or a link of any kind. A link
// even to a file would take the bytes to where it leads and then itself
// take the file's place. Whatever is no plain file is set aside as a
// damaged stored file is, so the replacement goes on and nothing is lost.
// A plain file there is a scratch file an interrupted step left; it goes,
// as it may be a second name of another file (link_or_copy_atomic), which
// a write in place would change too. One that cannot go fails the step.
inline ReplaceStatus clear_scratch(Host& host, std::string_view scratch) {
    auto entry = host.symlink_metadata(scratch);
    if (!entry) return {};
    if (entry->is_file && !entry->is_link) {
        if (auto r = host.remove_file(scratch); !r && host.symlink_metadata(scratch))
            return failed_at(scratch, r.error());
        return {};
    }
    if (auto r = host.rename(scratch, json::damaged_path(host, scratch)); !r) return failed_at(scratch, r.error());
    return {};
}

// Renames the finished scratch file over `path`; a failure of `made` or of
// the rename removes the scratch file.
inline ReplaceStatus finish(Host& host, std::string_view scratch, std::string_view path, HStatus made) {
    if (!made) {
        (void)host.remove_file(scratch);
        return failed_at(scratch, made.error());
    }
    if (auto r = host.rename(scratch, path); !r) {
        (void)host.remove_file(scratch);
        return failed_at(path, r.error());
    }
    return {};
}

}  // namespace detail

// Writes `bytes` to `path` + `tmp_suffix` and renames that over `path`.
inline ReplaceStatus write_file_atomic(Host& host, std::string_view path, std::string_view bytes,
                                       std::string_view tmp_suffix = ".tmp") {
    std::string tmp(path);
    tmp += tmp_suffix;
    if (auto r = detail::clear_scratch(host, tmp); !r) return r;
    return detail::finish(host, tmp, path, host.write_file(tmp, bytes));
}

// Copies `from` to `part`, a name beside `to` (on its volume), and renames
// that over `to`: `to` is then either as it was or the whole copy, never a
// copy cut short. The copy makes a new file: a part that could not be
// cleared fails it rather than be written in place.
inline ReplaceStatus copy_file_atomic(Host& host, std::string_view from, std::string_view to, std::string_view part) {
    if (auto r = detail::clear_scratch(host, part); !r) return r;
    return detail::finish(host, part, to, host.copy_file_new(from, part));
}

// Puts `from` in the place of `to` as copy_file_atomic does, but where the
// two lie on one volume `part` is made a second name of `from`: no bytes
// are written, so a full volume cannot stop it. `from` and `to` then share
// one file until `from` goes, which suits a saved copy that is put back
// once and never written in place. Where no second name can be made
// (another volume, a volume without them, a link at `from`), it copies.
inline ReplaceStatus link_or_copy_atomic(Host& host, std::string_view from, std::string_view to,
                                         std::string_view part) {
    if (auto r = detail::clear_scratch(host, part); !r) return r;
    auto src = host.symlink_metadata(from);
    if (src && src->is_file && !src->is_link) {
        // Put back already (a step run again): a rename between two names of
        // one file does nothing and would leave the part.
        if (auto now = host.symlink_metadata(to); now && now->id && now->id == src->id) return {};
        if (host.link_file(from, part)) return detail::finish(host, part, to, {});
    }
    return detail::finish(host, part, to, host.copy_file_new(from, part));
}

}  // namespace tolv::host
