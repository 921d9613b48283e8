#pragma once
// The backup file commands: text moved unchanged between the page and a file
// the player chose.
#include <string>

#include "host/host.hpp"
#include "util/result.hpp"

namespace tolv::commands {

// The whole file as text; its bytes must be valid UTF-8.
Result<std::string> backup_read(host::Host& host, const std::string& path);
// Replaces the file's content whole with `contents` (created when missing);
// no folder is made. The bytes go to `path` + kBackupPartSuffix first, which
// is then renamed over `path`, so a failed write keeps the earlier content.
Result<void> backup_write(host::Host& host, const std::string& path, const std::string& contents);

inline constexpr const char* kBackupPartSuffix = ".tolvanique-part";

}  // namespace tolv::commands
