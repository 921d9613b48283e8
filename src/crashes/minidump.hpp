#pragma once
// Reads the two streams of a Windows minidump the crash screen needs: the
// module list and the exception. The input is untrusted (a file FiveM may
// still be writing, or anything a user drops into the folder), so every
// offset is computed in 64 bits and checked against the length before a
// byte is touched; a damaged dump gives whatever was read before the damage.
//
// Kept free of the project's other headers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolv::crashes {

struct DumpModule {
    std::uint64_t base = 0;
    std::uint32_t size = 0;
    std::string name;  // UTF-8; surrogate code units read as '?'
};

struct DumpInfo {
    bool is_minidump = false;  // long enough and starts with "MDMP"
    std::vector<DumpModule> modules;
    std::uint32_t exception_code = 0;
    std::uint64_t exception_address = 0;
    // The first module whose range holds the exception address.
    std::optional<std::string> module;
    std::optional<std::uint64_t> module_offset;
};

// Upper bounds, whatever the file claims.
inline constexpr std::uint32_t kMaxStreams = 64;
inline constexpr std::uint32_t kMaxModulesPerList = 512;
inline constexpr std::uint32_t kMaxNameUnits = 260;

DumpInfo read_minidump(std::string_view bytes);

}  // namespace tolv::crashes
