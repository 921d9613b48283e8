#pragma once
// Starting the program again. On Linux the process takes on a fresh image of
// the program's file in place: whatever started it (the desktop's session,
// a terminal, a supervisor) keeps following the same process, and nothing
// the old image held (its bus connection, sockets, files) passes to the new.
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace tolv::shell {

// The program's own file, by name. After an update replaced that file, the
// name leads to the new program, while the running image may be the old one,
// which the system then shows as "(deleted)".
std::filesystem::path current_executable();

// The argument list of the restarted program: this run's, without the
// minimised-start switch. A restart is asked for from the window the player
// sees, and the program comes back the same way.
std::vector<std::string> restart_arguments(const std::vector<std::string>& args);

// Replaces this process's image with a fresh start of `program` with `args`
// (the first one its name). Returns only when that fails, with the system's
// text.
Result<void> restart_in_place(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace tolv::shell
