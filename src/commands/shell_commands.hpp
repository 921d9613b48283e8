#pragma once
// The backup file commands: text moved unchanged between the page and a file
// the player chose.
#include <string>

#include "host/host.hpp"
#include "util/result.hpp"

namespace tolv::commands {

// The whole file as text; its bytes must be valid UTF-8.
Result<std::string> backup_read(host::Host& host, const std::string& path);
// Creates or truncates the file and writes `contents`; no folder is made.
Result<void> backup_write(host::Host& host, const std::string& path, const std::string& contents);

}  // namespace tolv::commands
