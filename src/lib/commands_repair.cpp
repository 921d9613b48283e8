#include "lib/command_table.hpp"

namespace tolv::lib {

void add_repair_commands(CommandTable&) {
    // rows added by the owner of this group
}

}  // namespace tolv::lib
