#pragma once
// Replacing a file whole: the bytes go to a file beside it that is then
// renamed over it, so an interrupted write never leaves half a file behind.
#include <string>
#include <string_view>

#include "host/host.hpp"

namespace tolv::host {

// Writes `bytes` to `path` + `tmp_suffix` and renames that over `path`. On a
// failure of either step the temporary file is removed and the error answered.
inline HStatus write_file_atomic(Host& host, std::string_view path, std::string_view bytes,
                                 std::string_view tmp_suffix = ".tmp") {
    std::string tmp(path);
    tmp += tmp_suffix;
    auto r = host.write_file(tmp, bytes);
    if (r) r = host.rename(tmp, path);
    if (!r) (void)host.remove_file(tmp);
    return r;
}

// Copies `from` to `part`, a name beside `to` (on its volume), and renames
// that over `to`: `to` is then either as it was or the whole copy, never a
// copy cut short. On a failure of either step `part` is removed and the
// error answered.
inline HStatus copy_file_atomic(Host& host, std::string_view from, std::string_view to, std::string_view part) {
    auto r = host.copy_file(from, part);
    if (r) r = host.rename(part, to);
    if (!r) (void)host.remove_file(part);
    return r;
}

}  // namespace tolv::host
