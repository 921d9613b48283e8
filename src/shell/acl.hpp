#pragma once
// Which of the shell's own plugin commands the page may call. The table is
// fixed at build time: one entry per allowed "plugin:NAME|command", each
// for the window "main" and the embedded page only.
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tolv::shell {

struct AclEntry {
    std::string_view command;  // full name, "plugin:window|minimize"
    std::string_view window;   // window label pattern
    bool local_only;           // the embedded page only, never a remote origin
};

// The resolved capability of the main window.
std::span<const AclEntry> allowed_plugin_commands();

// Ok when `name` may run for the calling window; otherwise the refusal
// text "Command {name} not allowed by ACL".
Result<void> check_plugin_acl(std::string_view name, std::string_view window_label, bool local_page);

}  // namespace tolv::shell
