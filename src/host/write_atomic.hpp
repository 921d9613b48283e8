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
inline ReplaceStatus clear_scratch(Host& host, std::string_view scratch) {
    auto entry = host.symlink_metadata(scratch);
    if (!entry || entry->is_file) return {};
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
// copy cut short.
inline ReplaceStatus copy_file_atomic(Host& host, std::string_view from, std::string_view to, std::string_view part) {
    if (auto r = detail::clear_scratch(host, part); !r) return r;
    return detail::finish(host, part, to, host.copy_file(from, part));
}

}  // namespace tolv::host
