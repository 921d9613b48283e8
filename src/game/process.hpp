#pragma once
// Whether FiveM runs, closing and starting it, and the installer's folder.
#include <string>

#include "game/detect.hpp"
#include "host/host.hpp"
#include "util/result.hpp"

namespace tolv::game {

// tasklist reports a process whose image name is FiveM.exe (any case). A tool
// that cannot be run counts as false.
bool is_fivem_running(host::Host& host);

// Closes every process whose image name begins with FiveM, with its tree.
// Fails only when taskkill cannot be started (the system's text).
Result<std::string> kill_fivem(host::Host& host);

// Starts FiveM.exe through explorer without waiting; answers its path.
Result<std::string> open_fivem(host::Host& host);
// The same with the detection already done.
Result<std::string> open_fivem(host::Host& host, const FivemStatus& found);

// Creates %LOCALAPPDATA%\FiveM and answers it.
Result<std::string> get_install_dir(host::Host& host);

}  // namespace tolv::game
