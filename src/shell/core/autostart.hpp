#pragma once
// Start with the system: an XDG autostart entry that runs this program
// with the launch argument "--minimized".
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace tolv::shell {

class Autostart {
public:
    // `program` is this executable; `args` the launch arguments.
    Autostart(std::string app_name, std::filesystem::path program, std::vector<std::string> args);

    Result<void> enable();
    Result<void> disable();
    Result<bool> is_enabled();

    // $XDG_CONFIG_HOME/autostart (or ~/.config/autostart)/<name>.desktop
    std::filesystem::path entry_path() const;
    // The Exec line's value: program and arguments quoted as desktop entries
    // require.
    std::string exec_line() const;

private:
    std::string name_;
    std::filesystem::path program_;
    std::vector<std::string> args_;
};

}  // namespace tolv::shell
