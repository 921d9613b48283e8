// Feeds arbitrary bytes to the minidump reader. The sanitizers catch any
// read outside the input; the checks below catch broken caps.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crashes/minidump.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tolv::crashes;
    const DumpInfo info = read_minidump(std::string_view(reinterpret_cast<const char*>(data), size));
    if (info.modules.size() > std::size_t{kMaxStreams} * kMaxModulesPerList) std::abort();
    for (const auto& m : info.modules)
        if (m.name.size() > std::size_t{kMaxNameUnits} * 3) std::abort();  // at most 3 UTF-8 bytes per unit
    if (info.module.has_value() != info.module_offset.has_value()) std::abort();
    if (!info.is_minidump && (!info.modules.empty() || info.exception_code != 0)) std::abort();
    return 0;
}
