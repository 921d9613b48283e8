/*
 * Finds FiveM, its FiveM.app data folder and GTA V installs from registry values, the environment
 * and file metadata through host::Host, trying sources in a fixed order and taking the first that
 * checks out. read_reg_text turns registry values into text with invalid UTF-8 replaced,
 * path_exists is the one existence test, and handler_program and steam_library_roots pick paths
 * out of a handler command line and Steam's libraryfolders.vdf. fivem_app_dir falls back on
 * detect_fivem when the last-run location is gone. The to_json overloads shape results as ordered
 * JSON.
 */
#include "game/detect.hpp"

#include <variant>

#include "util/text.hpp"
#include "util/winpath.hpp"

namespace tolv::game {
namespace {

using host::Hive;

// Tried in this order; the first whose program exists wins.
constexpr std::string_view kHandlerKeys[] = {
    "Software\\Classes\\FiveM.ProtocolHandler\\shell\\open\\command",
    "Software\\Classes\\fivem\\shell\\open\\command",
};
constexpr std::string_view kCitizenKey = "Software\\CitizenFX\\FiveM";
// Read by both detect_fivem and fivem_app_dir.
constexpr std::string_view kLastRun = "Last Run Location";
constexpr std::string_view kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\CitizenFX_FiveM";

constexpr std::string_view kRockstarKeys[] = {
    "SOFTWARE\\WOW6432Node\\Rockstar Games\\Grand Theft Auto V",
    "SOFTWARE\\Rockstar Games\\Grand Theft Auto V",
};
// Only these fixed folders are checked for Epic, in this order.
constexpr std::string_view kEpicFolders[] = {
    "C:\\Program Files\\Epic Games\\GTAV",
    "C:\\Program Files\\Epic Games\\GrandTheftAutoV",
    "D:\\Epic Games\\GTAV",
};

// Trailing backslashes are dropped so parent and join see "...\FiveM.app", not "...\FiveM.app\".
std::string trimmed_backslashes(std::string_view p) { return std::string(winpath::trim_trailing_backslashes(p)); }

std::optional<std::string> local_app_data(host::Host& host) {
    auto v = host.env("LOCALAPPDATA");
    // Values that are not valid UTF-8 or hold a NUL are refused, since paths are built from them.
    if (!v || !text::is_valid_utf8(*v) || text::contains_nul(*v)) return std::nullopt;
    return v;
}

}  // namespace

std::optional<std::string> read_reg_text(host::Host& host, Hive hive, std::string_view key, std::string_view name) {
    auto v = host.reg_read(hive, key, name);
    if (!v) return std::nullopt;
    std::string out;
    switch (v->type) {
        case host::RegType::Sz:
        case host::RegType::ExpandSz:
            // A value whose data does not hold the expected kind gives none.
            if (!std::holds_alternative<std::string>(v->data)) return std::nullopt;
            out = std::get<std::string>(v->data);
            break;
        case host::RegType::MultiSz: {
            if (!std::holds_alternative<std::vector<std::string>>(v->data)) return std::nullopt;
            const auto& parts = std::get<std::vector<std::string>>(v->data);
            // Parts are joined by LF, so {"a", "b"} gives "a\nb".
            for (std::size_t i = 0; i < parts.size(); ++i) {
                if (i) out.push_back('\n');
                out += parts[i];
            }
            break;
        }
        default:
            return std::nullopt;
    }
    while (!out.empty() && out.back() == '\0') out.pop_back();
    return text::repair_utf8(out);
}

bool path_exists(host::Host& host, std::string_view path) {
    if (path.empty() || text::contains_nul(path)) return false;
    // Any metadata at all counts, so a folder passes as well as a file.
    return host.metadata(path).has_value();
}

std::optional<std::string> handler_program(std::string_view command_line) {
    std::string_view t = text::trim(command_line);
    if (t.empty()) return std::nullopt;
    if (t.front() == '"') {
        t.remove_prefix(1);
        // The text up to the closing quote, or the rest of the line when there is none;
        // "\"C:\FiveM\FiveM.exe\" \"%1\"" gives C:\FiveM\FiveM.exe.
        return std::string(t.substr(0, t.find('"')));
    }
    return std::string(t.substr(0, text::find_space(t)));
}

FivemStatus detect_fivem(host::Host& host) {
    // 1. The protocol handler's command line.
    for (auto key : kHandlerKeys) {
        // Reads the value with the empty name.
        auto line = read_reg_text(host, Hive::CurrentUser, key, "");
        if (!line) continue;
        auto candidate = handler_program(*line);
        if (candidate && path_exists(host, *candidate)) return {true, *candidate, "protocolo"};
    }
    // 2. The data folder FiveM last ran from; FiveM.exe sits beside it.
    if (auto last = read_reg_text(host, Hive::CurrentUser, kCitizenKey, kLastRun)) {
        // Last Run Location is the data folder, so FiveM.exe is looked for in its parent.
        if (auto parent = winpath::parent(trimmed_backslashes(*last))) {
            std::string exe = winpath::join(*parent, "FiveM.exe");
            if (path_exists(host, exe)) return {true, exe, "registro"};
        }
    }
    // 3. The uninstall entry's folder.
    if (auto loc = read_reg_text(host, Hive::CurrentUser, kUninstallKey, "InstallLocation")) {
        // Plain concatenation rather than join; trailing backslashes are gone first, so no doubled
        // separator appears.
        std::string exe = trimmed_backslashes(*loc) + "\\FiveM.exe";
        if (path_exists(host, exe)) return {true, exe, "desinstalación"};
    }
    // 4. The default folder under Local AppData, FiveM.exe or not.
    if (auto lad = local_app_data(host)) {
        std::string folder = winpath::join(*lad, "FiveM");
        // CitizenFX.ini inside FiveM.app is the test, so installed is true even without FiveM.exe,
        // whose path then stays none.
        if (path_exists(host, winpath::join_all(folder, "FiveM.app", "CitizenFX.ini"))) {
            std::string exe = winpath::join(folder, "FiveM.exe");
            FivemStatus s{true, std::nullopt, "carpeta"};
            if (path_exists(host, exe)) s.path = exe;
            return s;
        }
    }
    // All sources failed: installed false, path and via none.
    return {};
}

std::optional<std::string> fivem_app_dir(host::Host& host) {
    if (auto last = read_reg_text(host, Hive::CurrentUser, kCitizenKey, kLastRun)) {
        std::string dir = trimmed_backslashes(*last);
        // Unlike detect_fivem, the last-run location is taken as the data folder itself.
        if (path_exists(host, dir)) return dir;
    }
    auto status = detect_fivem(host);
    if (status.path) {
        if (auto parent = winpath::parent(*status.path)) {
            // The exe's own folder is the data folder when named fivem.app in any ASCII case.
            if (text::iequals_ascii(winpath::file_name(*parent), "fivem.app")) return *parent;
            std::string beside = winpath::join(*parent, "FiveM.app");
            if (path_exists(host, beside)) return beside;
            std::string nested = winpath::join_all(*parent, "FiveM", "FiveM.app");
            if (path_exists(host, nested)) return nested;
        }
    }
    // Last resort, tried even when no FiveM.exe was found.
    if (auto lad = local_app_data(host)) {
        std::string dir = winpath::join_all(*lad, "FiveM", "FiveM.app");
        if (path_exists(host, dir)) return dir;
    }
    return std::nullopt;
}

std::vector<std::string> steam_library_roots(std::string_view vdf) {
    std::vector<std::string> roots;
    std::size_t pos = 0;
    // Using <= reads a last line with no LF; pos then goes past the end to stop.
    while (pos <= vdf.size()) {
        std::size_t nl = vdf.find('\n', pos);
        std::string_view line = vdf.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = (nl == std::string_view::npos) ? vdf.size() + 1 : nl + 1;
        line = text::trim(line);
        if (!line.starts_with("\"path\"")) continue;
        // The fourth piece between double quotes is the value.
        std::size_t start = 0;
        std::string_view piece;
        int index = 0;
        // For the line "path" then tabs then "D:\\Lib", the pieces are empty, path, the tabs and
        // D:\\Lib.
        for (;;) {
            std::size_t q = line.find('"', start);
            std::string_view part = line.substr(start, q == std::string_view::npos ? std::string_view::npos : q - start);
            if (++index == 4) {
                piece = part;
                break;
            }
            if (q == std::string_view::npos) break;
            start = q + 1;
        }
        // Lines with fewer than four pieces are skipped.
        if (index < 4) continue;
        std::string root;
        for (std::size_t i = 0; i < piece.size(); ++i) {
            root.push_back(piece[i]);
            // A doubled backslash becomes one, so D:\\Lib gives D:\Lib.
            if (piece[i] == '\\' && i + 1 < piece.size() && piece[i + 1] == '\\') ++i;
        }
        roots.push_back(std::move(root));
    }
    return roots;
}

std::vector<GtaInstall> detect_gtav(host::Host& host) {
    std::vector<GtaInstall> found;

    // The first key whose folder holds GTA5.exe wins; the other is not tried.
    for (auto key : kRockstarKeys) {
        auto folder = read_reg_text(host, Hive::LocalMachine, key, "InstallFolder");
        if (folder && path_exists(host, winpath::join(*folder, "GTA5.exe"))) {
            found.push_back({"Rockstar", *folder});
            break;
        }
    }

    if (auto steam = read_reg_text(host, Hive::CurrentUser, "Software\\Valve\\Steam", "SteamPath")) {
        // Steam's own folder is tried first as a library, before those listed in the vdf.
        std::vector<std::string> roots{*steam};
        std::string vdf_path = winpath::join_all(*steam, "steamapps", "libraryfolders.vdf");
        // A path holding a NUL is never sent to the host.
        if (!text::contains_nul(vdf_path)) {
            auto vdf = host.read_file(vdf_path);
            if (vdf && text::is_valid_utf8(*vdf)) {
                for (auto& r : steam_library_roots(*vdf)) roots.push_back(std::move(r));
            }
        }
        for (const auto& root : roots) {
            std::string apps = winpath::join(root, "steamapps");
            std::string game = winpath::join_all(apps, "common", "Grand Theft Auto V");
            // Both the manifest and GTA5.exe must exist; the first root with both wins.
            if (path_exists(host, winpath::join(apps, "appmanifest_271590.acf")) &&
                path_exists(host, winpath::join(game, "GTA5.exe"))) {
                found.push_back({"Steam", game});
                break;
            }
        }
    }

    for (auto folder : kEpicFolders) {
        if (path_exists(host, winpath::join(folder, "GTA5.exe"))) {
            found.push_back({"Epic", std::string(folder)});
            break;
        }
    }
    return found;
}

json::Ordered to_json(const FivemStatus& s) {
    // Built as an object from the start so the result is always a JSON object.
    json::Ordered o = json::Ordered::object();
    o["installed"] = s.installed;
    o["path"] = json::or_null(s.path);
    o["via"] = json::or_null(s.via);
    return o;
}

json::Ordered to_json(const GtaInstall& g) {
    json::Ordered o = json::Ordered::object();
    o["store"] = g.store;
    o["path"] = g.path;
    return o;
}

json::Ordered to_json(const std::vector<GtaInstall>& list) {
    // An empty list gives [] rather than null.
    json::Ordered a = json::Ordered::array();
    for (const auto& g : list) a.push_back(to_json(g));
    return a;
}

}  // namespace tolv::game
