#pragma once
// The backup file commands: text moved unchanged between the page and a file
// the player chose.
#include <cstdint>
#include <string>

#include "host/host.hpp"
#include "util/result.hpp"

namespace tolv::commands {

// The whole file as text; its bytes must be valid UTF-8. A file larger than
// kBackupMaxBytes is refused from its size, before it is read.
Result<std::string> backup_read(host::Host& host, const std::string& path);
// Replaces the file's content whole with `contents` (created when missing);
// no folder is made. The bytes go to `path` + kBackupPartSuffix first, which
// is then renamed over `path`, so a failed write keeps the earlier content.
Result<void> backup_write(host::Host& host, const std::string& path, const std::string& contents);

inline constexpr const char* kBackupPartSuffix = ".tolvanique-part";
// A backup document holds a few preferences, the graphics settings (some
// hundred short values) and one short record per installed mod: tens of
// kilobytes at most. 4 MiB leaves room for thousands of mods, and keeps a
// wrong file chosen by mistake (a video, a disk image) out of memory.
inline constexpr std::uint64_t kBackupMaxBytes = std::uint64_t{4} << 20;

}  // namespace tolv::commands
