#pragma once
// Finding FiveM, its data folder "FiveM.app" and the GTA V installations.
// Every source that cannot be read is passed over: these operations only
// read, never fail and cache nothing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"
#include "util/json.hpp"

namespace tolv::game {

struct FivemStatus {
    bool installed = false;
    std::optional<std::string> path;  // FiveM.exe as found
    std::optional<std::string> via;   // "protocolo", "registro", "desinstalación" or "carpeta"
};

struct GtaInstall {
    std::string store;  // "Rockstar", "Steam" or "Epic"
    std::string path;   // the folder that holds GTA5.exe
};

FivemStatus detect_fivem(host::Host& host);
// FiveM's data folder, or none.
std::optional<std::string> fivem_app_dir(host::Host& host);
// At most one entry per store, in the order Rockstar, Steam, Epic.
std::vector<GtaInstall> detect_gtav(host::Host& host);

json::Ordered to_json(const FivemStatus& s);
json::Ordered to_json(const GtaInstall& g);
json::Ordered to_json(const std::vector<GtaInstall>& list);

// A registry value as text: REG_SZ and REG_EXPAND_SZ as stored, REG_MULTI_SZ
// joined by line feeds, trailing NULs dropped, invalid UTF-8 replaced. Any
// other type, a missing key or value gives none.
std::optional<std::string> read_reg_text(host::Host& host, host::Hive hive, std::string_view key,
                                         std::string_view name);

// The file system gives metadata for the path, links followed. Empty paths,
// paths holding a NUL and every error count as absent.
bool path_exists(host::Host& host, std::string_view path);

// The libraryfolders.vdf lines of the form "path" "<root>", in file order,
// with doubled backslashes made single.
std::vector<std::string> steam_library_roots(std::string_view vdf);

// The program named by a protocol handler's command line: the quoted part, or
// the first word. None for an empty or blank line.
std::optional<std::string> handler_program(std::string_view command_line);

}  // namespace tolv::game
