#pragma once
// Shared plumbing of the emulated host: errno error values, the name check
// every service makes, and reading the machine's JSON files.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "host/emulated/emulated_host.hpp"
#include "util/text.hpp"

namespace tolv::host::emu {

inline std::unexpected<OsError> err(int code) { return std::unexpected(os_error(code)); }
inline std::unexpected<OsError> err_from(const std::error_code& ec) { return std::unexpected(os_error(ec.value())); }

inline bool bad_name(std::string_view s) { return text::contains_nul(s); }

// A JSON file's object; a missing or unreadable file, or one that holds
// anything else, reads as an empty object.
nlohmann::json read_json_file(const std::filesystem::path& p);

// Finds the stored spelling of `name` among an object's members, ignoring ASCII case.
const std::string* find_ci(const nlohmann::json& obj, std::string_view name);

}  // namespace tolv::host::emu
