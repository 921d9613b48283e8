#pragma once
// The game mode: power scheme, Game Bar automatic mode, FiveM's fullscreen
// compatibility flag and closing background applications. What was there
// before the first switch-on is kept in %LOCALAPPDATA%\tolvanique-gamemode.json
// so it can be put back after restarts. Every step is best effort.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/host.hpp"
#include "host/stored_json.hpp"
#include "host/write_atomic.hpp"

namespace tolv::gamemode {

inline constexpr std::string_view kStateFileName = "tolvanique-gamemode.json";
inline constexpr std::string_view kHighPerformanceScheme = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
inline constexpr std::string_view kPowerSchemeNote = "El plan de energía necesita permisos de administrador en tu Windows.";
inline constexpr std::string_view kGameBarKey = "Software\\Microsoft\\GameBar";
inline constexpr std::string_view kLayersKey = "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";
inline constexpr std::string_view kFullscreenOptLayer = "~ DISABLEDXMAXIMIZEDWINDOWEDMODE";

struct SavedState {
    bool active = false;
    std::optional<std::string> prev_scheme;
    std::optional<std::uint32_t> prev_game_mode;
    std::optional<std::uint32_t> prev_allow_game_mode;
    std::optional<std::string> fivem_exe;

    bool operator==(const SavedState&) const = default;
};

struct GameModeReport {
    bool active = false;
    bool power_plan = false;
    bool game_mode = false;
    bool fullscreen_opt = false;
    std::vector<std::string> closed;
    std::vector<std::string> notes;
};

// The answer when the switch-on work could not finish.
GameModeReport failed_report();

// Parses the state file's text strictly; absent when it is not a valid state.
std::optional<SavedState> parse_game_mode_state(std::string_view text);
// Compact JSON, keys in declared order.
std::string serialize_game_mode_state(const SavedState& s);

std::optional<std::string> game_mode_state_path(host::Host& host);
// The default state for a missing, unreadable or invalid file. A damaged
// file is set aside under the state's lock; with DontWait, while another
// holds that lock, it is left for a later read.
SavedState load_game_mode_state(host::Host& host, json::LockWait set_aside);
// Writes the file through a temporary one. Without LOCALAPPDATA there is
// nowhere to write, and nothing is written. A failure names the path that
// failed: the temporary file or the state file.
host::ReplaceStatus save_game_mode_state(host::Host& host, const SavedState& s);

// A 36-byte word with exactly four dashes: the GUID shape powercfg prints.
bool looks_like_guid(std::string_view word);
// The scheme to switch to from powercfg /list output (lower case).
std::string choose_power_plan_from(std::string_view listing);
std::string choose_power_plan(host::Host& host);
// The first GUID-shaped word of powercfg /getactivescheme output.
std::optional<std::string> active_scheme_from(std::string_view output);
std::optional<std::string> active_power_scheme(host::Host& host);

// The two Game Bar values as the game mode reads them (absent when the key
// cannot be opened).
std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>> read_game_bar_mode(host::Host& host);
// Sets both Game Bar values to 1; gives the values they had (absent when the
// key cannot be opened).
std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>> enable_game_bar_mode(host::Host& host);
void restore_game_bar_mode(host::Host& host, std::optional<std::uint32_t> game_mode,
                           std::optional<std::uint32_t> allow_game_mode);
bool set_fullscreen_opt_flag(host::Host& host, const std::string& fivem_exe, bool on);

// `fivem_exe` is the FiveM.exe path found before the switch-over, if any.
// When the mode was off and the settings to go back to cannot be saved,
// nothing changes: the report has every flag false and a note that says why.
GameModeReport enable_game_mode(host::Host& host, const std::vector<std::string>& kill,
                                const std::optional<std::string>& fivem_exe);
// False when the default state could not be written: the settings are
// restored, but the file keeps what it held.
bool disable_game_mode(host::Host& host);
// Never waits: it runs on the window's thread.
bool game_mode_status(host::Host& host);

nlohmann::ordered_json to_json(const GameModeReport& r);

}  // namespace tolv::gamemode
