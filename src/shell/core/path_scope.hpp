#pragma once
// The opener's path scope as it stands at the moment of a call.
#include "host/host.hpp"
#include "shell/scopes.hpp"

namespace tolv::shell {

// Worked out like get_install_dir (without creating the folder), fivem_dir
// and crashes_dir, plus the asset scope's folders.
PathScope path_scope_now(host::Host& host);

}  // namespace tolv::shell
