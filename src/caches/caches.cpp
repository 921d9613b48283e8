#include "caches/caches.hpp"

#include <algorithm>
#include <utility>

#include "game/fivem.hpp"
#include "host/walk.hpp"
#include "util/text.hpp"
#include "util/winpath.hpp"

namespace tolv::caches {
namespace {

struct RowSpec {
    std::string_view key, label, tier;
    bool under_data;
    std::string_view a, b;  // path components below Base (or Base\data)
};

constexpr RowSpec kRows[] = {
    {"server_cache_priv", "Caché de servidores (privada)", "rapido", true, "server-cache-priv", {}},
    {"server_cache", "Caché de servidores", "rapido", true, "server-cache", {}},
    {"nui_storage", "Caché de interfaz (NUI)", "profundo", true, "nui-storage", {}},
    {"cache_browser", "Caché del navegador interno", "profundo", true, "cache", "browser"},
    {"cache_subprocess", "Caché de subprocesos", "profundo", true, "cache", "subprocess"},
    {"crashes", "Informes de fallos", "espacio", false, "crashes", {}},
    {"logs", "Registros", "espacio", false, "logs", {}},
};

constexpr std::string_view kIndexFiles[] = {
    "content_index.xml",
    "caches.xml",
    "data\\caches.xml",
    "data\\content_index.xml",
};

// The guards compare the lower-cased path text byte for byte.
bool contains(const std::string& hay, std::string_view needle) { return hay.find(needle) != std::string::npos; }

bool clean_allowed(std::string_view path) {
    const std::string t = text::lower(path);
    return contains(t, "fivem.app") && !contains(t, "\\citizen");
}

bool repair_allowed(std::string_view path) {
    const std::string t = text::lower(path);
    return contains(t, "fivem.app") && !contains(t, "\\game") && !contains(t, "\\citizen");
}

}  // namespace

nlohmann::ordered_json to_json(const CacheEntry& e) {
    nlohmann::ordered_json j;
    j["key"] = e.key;
    j["label"] = e.label;
    j["bytes"] = e.bytes;
    j["exists"] = e.exists;
    j["tier"] = e.tier;
    return j;
}

nlohmann::ordered_json to_json(const std::vector<CacheEntry>& entries) {
    auto arr = nlohmann::ordered_json::array();
    for (const auto& e : entries) arr.push_back(to_json(e));
    return arr;
}

std::vector<CacheFolder> cache_folders(host::Host& host) {
    const std::string base = game::fivem_app_dir(host).value_or(std::string());
    const std::string data = winpath::join(base, "data");
    std::vector<CacheFolder> rows;
    rows.reserve(std::size(kRows));
    for (const auto& r : kRows) {
        std::string path = winpath::join(r.under_data ? data : base, r.a);
        if (!r.b.empty()) path = winpath::join(path, r.b);
        rows.push_back({std::string(r.key), std::string(r.label), std::string(r.tier), std::move(path)});
    }
    return rows;
}

std::uint64_t dir_size(host::Host& host, std::string_view path) {
    // Links to folders are measured through, each folder once: a link back
    // up the tree or two links to one folder count its files once.
    std::uint64_t total = 0;
    (void)host::walk_folder(host, path, {}, [&](const host::WalkEntry& e) {
        // A link that is no folder counts what the listing gives for it.
        if (!e.is_dir) total += e.entry.meta.size;
        return host::WalkStep::Go;
    });
    return total;
}

std::vector<CacheEntry> measure_cache_entries(host::Host& host, const std::vector<CacheFolder>& rows) {
    std::vector<CacheEntry> out;
    out.reserve(rows.size());
    for (const auto& r : rows) {
        CacheEntry e{r.key, r.label, 0, host.exists(r.path), r.tier};
        if (e.exists) e.bytes = dir_size(host, r.path);
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<CacheEntry> scan_cache(host::Host& host) { return measure_cache_entries(host, cache_folders(host)); }

std::uint64_t fivem_size(host::Host& host) {
    auto base = game::fivem_app_dir(host);
    return base ? dir_size(host, *base) : 0;
}

Result<std::uint64_t> clean_cache(host::Host& host, const std::vector<std::string>& keys) {
    if (game::is_fivem_running(host)) return fail(std::string(kCleanWhileRunning));
    std::uint64_t total = 0;
    // Table order, each row at most once, whatever order or repeats `keys` has.
    for (const auto& row : cache_folders(host)) {
        if (std::find(keys.begin(), keys.end(), row.key) == keys.end()) continue;
        if (!host.exists(row.path)) continue;
        if (!clean_allowed(row.path)) continue;
        const std::uint64_t size = dir_size(host, row.path);
        // Links inside go as links; a failure leaves what it could not
        // delete, and the measured size still counts.
        (void)host.remove_tree(row.path);
        total += size;
    }
    return total;
}

Result<std::string> repair_fivem(host::Host& host) {
    if (game::is_fivem_running(host)) return fail(std::string(kRepairWhileRunning));
    auto base = game::fivem_app_dir(host);
    if (!base) return fail(std::string(kRepairNoFivem));
    bool reset = false;
    for (auto rel : kIndexFiles) {
        const std::string p = winpath::join(*base, rel);
        if (!host.exists(p)) continue;
        (void)host.remove_file(p);
        reset = true;  // also when the file was locked: the player is told to retry anyway
    }
    const std::string sub = winpath::join_all(*base, "data", "cache", "subprocess");
    if (host.exists(sub) && repair_allowed(sub)) {
        (void)host.remove_tree(sub);
        reset = true;
    }
    return std::string(reset ? kRepairDone : kRepairAlreadyClean);
}

}  // namespace tolv::caches
