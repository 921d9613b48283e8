#pragma once
// FiveM's cache folders: measuring, cleaning by key, the data folder's size
// and the repair that makes FiveM rebuild its content index. Nothing here is
// backed up; what is deleted is gone.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/host.hpp"
#include "util/result.hpp"

namespace tolv::caches {

struct CacheFolder {
    std::string key;    // sent back by the page to clean_cache
    std::string label;  // shown to the player
    std::string tier;   // "rapido", "profundo" or "espacio"
    std::string path;   // relative when there is no data folder
};

struct CacheEntry {
    std::string key;
    std::string label;
    std::uint64_t bytes = 0;
    bool exists = false;
    std::string tier;
};

nlohmann::ordered_json to_json(const CacheEntry& e);
nlohmann::ordered_json to_json(const std::vector<CacheEntry>& entries);

// The seven rows, in the page's order, under FiveM's data folder (or
// relative paths when there is none). Never fails.
std::vector<CacheFolder> cache_folders(host::Host& host);

// Total size of the files under `path`, sizes taken from the listings.
// Unlistable folders and unreadable entries count 0; links to folders are
// followed, with a bound so that link cycles end.
std::uint64_t dir_size(host::Host& host, std::string_view path);

std::vector<CacheEntry> measure_cache_entries(host::Host& host, const std::vector<CacheFolder>& rows);

// Command bodies.
std::vector<CacheEntry> scan_cache(host::Host& host);
std::uint64_t fivem_size(host::Host& host);
Result<std::uint64_t> clean_cache(host::Host& host, const std::vector<std::string>& keys);
Result<std::string> repair_fivem(host::Host& host);

inline constexpr std::string_view kCleanWhileRunning = "Cierra FiveM antes de limpiar la caché.";
inline constexpr std::string_view kRepairWhileRunning = "Cierra FiveM por completo antes de repararlo.";
inline constexpr std::string_view kRepairNoFivem =
    "No encontramos tu instalación de FiveM. Instálalo desde la pestaña Instalar.";
inline constexpr std::string_view kRepairDone =
    "Reiniciamos los índices de FiveM. Vuelve a pulsar JUGAR — la primera carga tardará un poco más de lo normal.";
inline constexpr std::string_view kRepairAlreadyClean =
    "Tu FiveM ya estaba limpio. Si el error persiste, reinstálalo desde la pestaña Instalar FiveM.";

}  // namespace tolv::caches
