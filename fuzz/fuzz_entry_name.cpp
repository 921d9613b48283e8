// Property: an entry name that passes the safe-name rule, resolved the way
// extraction resolves it, always lands inside the destination folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mods/extract.hpp"
#include "util/winpath.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    if (!tolv::mods::is_safe_entry_name(name)) return 0;
    const std::string dest = "C:\\Users\\player\\FiveM.app\\.tolvanique\\_tmp_install";
    const std::string out = tolv::winpath::join(dest, tolv::winpath::normalize(name));
    if (!tolv::winpath::is_within(dest, out)) std::abort();
    return 0;
}
