#pragma once
// GTA V's graphics settings file as FiveM keeps it
// (%APPDATA%\CitizenFX\gta5_settings.xml). The file is edited as text: only
// the characters inside a setting's value attribute change, every other byte
// stays as it was. The first edit leaves a copy beside it that the launcher
// never replaces, so the player can always go back to the original.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.hpp"
#include "util/result.hpp"

namespace tolv::graphics {

// The settings this launcher reads and accepts, in the order it reads them.
extern const std::array<std::string_view, 24> kGraphicsSettingNames;

inline constexpr std::string_view kGraphicsBackupExtension = "xml.tolvanique-bak";

struct SettingsState {
    bool exists = false;
    bool has_backup = false;
    std::optional<std::string> path;  // absent when APPDATA is not set
};

// %APPDATA%\CitizenFX\gta5_settings.xml, or absent without APPDATA.
std::optional<std::string> graphics_settings_path(host::Host& host);
// The same path with the extension "xml" replaced by "xml.tolvanique-bak".
std::string graphics_backup_path(std::string_view settings_path);

// Where the value of setting `name` sits in `text`: [first, second) between
// the quotes of its value attribute. Only the first element with exactly that
// name counts; absent when it has no value attribute of its own.
std::optional<std::pair<std::size_t, std::size_t>> find_setting_value(std::string_view text, std::string_view name);
// Replaces the value of `name` in place; leaves the text alone when absent.
void set_setting_value(std::string& text, std::string_view name, std::string_view value);

SettingsState settings_state(host::Host& host);
// Known settings found in the file, in the order of kGraphicsSettingNames;
// empty when the file is missing or unreadable.
std::vector<std::pair<std::string, std::string>> read_graphics_settings(host::Host& host);
// Writes one of "competitivo", "balanceado", "ultra"; answers the name.
Result<std::string> apply_graphics_preset(host::Host& host, std::string_view preset);
// Writes the known names among `settings`; answers how many were known.
Result<std::uint64_t> apply_graphics_custom(host::Host& host, const std::map<std::string, std::string>& settings);
// Puts the backup back over the settings file; the backup stays.
Result<void> restore_graphics(host::Host& host);

}  // namespace tolv::graphics
