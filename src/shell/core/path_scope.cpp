/*
 * Gathers, at the moment of the call, the installer path under LOCALAPPDATA, the FiveM and crash
 * folders and the scope roots into one PathScope; an unset or empty LOCALAPPDATA leaves installer
 * untouched.
 */
#include "shell/core/path_scope.hpp"

#include "crashes/crash_report.hpp"
#include "game/fivem.hpp"
#include "util/winpath.hpp"

namespace tolv::shell {

PathScope path_scope_now(host::Host& host) {
    PathScope s;
    if (auto local = host.env("LOCALAPPDATA"); local && !local->empty())
        s.installer = winpath::join_all(*local, "FiveM", "FiveM.exe");
    s.fivem_dir = game::fivem_app_dir(host);
    s.crashes_dir = crashes::crashes_dir(host);
    s.roots = scope_roots(host);
    return s;
}

}  // namespace tolv::shell
