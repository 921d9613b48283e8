#pragma once
// Explains FiveM's last crash from the newest log and the newest minidump
// in its data folder. Only reads; never fails (missing pieces stay null).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/host.hpp"

namespace tolv::crashes {

struct CrashReport {
    bool app_found = false;
    std::optional<std::string> crashes_dir;
    std::optional<std::string> logs_dir;
    std::optional<std::string> latest_crash_name;
    std::optional<std::uint64_t> latest_crash_time;
    std::optional<std::string> module;
    std::optional<std::uint64_t> module_offset;
    std::optional<std::uint32_t> exc_code;
    std::optional<std::string> log_name;
    std::optional<std::string> log_tail;
    std::vector<std::string> log_hints;
};

// The report with app_found false and nothing else: no data folder, or the
// diagnosis could not finish.
inline CrashReport empty_report() { return {}; }

nlohmann::ordered_json to_json(const CrashReport& r);

// Known failure patterns (lower case) and what to tell the player, in the
// order they are tested.
extern const std::array<std::pair<std::string_view, std::string_view>, 12> kCrashHints;

inline constexpr std::size_t kTailLines = 120;

// Removes FiveM's colour codes: a caret followed by an ASCII digit.
std::string strip_color_codes(std::string_view s);
// The last `n` lines, CRLF and LF breaks alike, joined by LF.
std::string last_lines(std::string_view s, std::size_t n);
// Explanations whose pattern occurs in the (lower-cased) tail, table order, no repeats.
std::vector<std::string> hints_for(std::string_view tail);

// Runs the diagnosis on FiveM's data folder `data_dir`.
CrashReport diagnose_folder(host::Host& host, std::string_view data_dir);

// The data folder's "crashes" folder as text, whether or not it exists;
// none without a data folder.
std::optional<std::string> crashes_dir(host::Host& host);

}  // namespace tolv::crashes
