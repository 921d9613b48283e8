// The machine description (machine.json): environment, known folders, graphics
// adapters, processor and memory, each with a default when left out.
#include <unistd.h>

#include <fstream>
#include <thread>

#include "host/emulated/emulated_common.hpp"
#include "util/text.hpp"
#include "util/winpath.hpp"

namespace fs = std::filesystem;

namespace tolv::host {

using emu::bad_name;
using emu::find_ci;
using emu::read_json_file;

namespace {
// Reads machine.json again on every call and returns its top-level member `name`, or JSON null
// when that member is absent. Each getter below treats null as "left out" and falls back to its
// own default.
nlohmann::json machine_section(const fs::path& root, const char* name) {
    auto m = read_json_file(root / "machine.json");
    if (m.contains(name)) return m[name];
    return nullptr;
}
}  // namespace

std::optional<std::string> EmulatedHost::env(std::string_view name) {
    if (bad_name(name)) return std::nullopt;
    auto e = machine_section(root_, "environment");
    // The three defaults apply only when the section is absent. A present section replaces all of
    // them, so a machine.json that lists only PATH has no APPDATA.
    if (e.is_null()) {
        e = {{"LOCALAPPDATA", "C:\\Users\\player\\AppData\\Local"},
             {"APPDATA", "C:\\Users\\player\\AppData\\Roaming"},
             {"USERPROFILE", "C:\\Users\\player"}};
    }
    // A section that is present but is not an object, such as an array, gives no variable at all
    // rather than the defaults.
    if (!e.is_object()) return std::nullopt;
    // Windows environment names ignore case.
    const std::string* k = find_ci(e, name);
    // A name whose value is not a string, such as a number, counts as unset.
    if (!k || !e[*k].is_string()) return std::nullopt;
    return e[*k].get<std::string>();
}

std::optional<std::string> EmulatedHost::known_folder(KnownFolder folder) {
    const char* key = nullptr;
    switch (folder) {
        case KnownFolder::LocalAppData: key = "LocalAppData"; break;
        case KnownFolder::RoamingAppData: key = "RoamingAppData"; break;
        case KnownFolder::Videos: key = "Videos"; break;
        case KnownFolder::Pictures: key = "Pictures"; break;
    }
    // A present "known_folders" section has the final say. A folder it omits, or gives as a
    // non-string, is unset even when the environment could supply it.
    auto k = machine_section(root_, "known_folders");
    if (!k.is_null()) {
        if (k.is_object() && k.contains(key) && k[key].is_string()) return k[key].get<std::string>();
        return std::nullopt;
    }
    // Derived from the environment only when the section is absent. For example, USERPROFILE
    // "C:\Users\player" gives Videos "C:\Users\player\Videos".
    switch (folder) {
        case KnownFolder::LocalAppData: return env("LOCALAPPDATA");
        case KnownFolder::RoamingAppData: return env("APPDATA");
        case KnownFolder::Videos:
            if (auto u = env("USERPROFILE")) return winpath::join(*u, "Videos");
            return std::nullopt;
        case KnownFolder::Pictures:
            if (auto u = env("USERPROFILE")) return winpath::join(*u, "Pictures");
            return std::nullopt;
    }
    return std::nullopt;
}

std::vector<Adapter> EmulatedHost::adapters() {
    std::vector<Adapter> out;
    auto a = machine_section(root_, "adapters");
    // An absent or non-array section gives an empty list, and entries that are not objects are
    // skipped. Fields with the wrong JSON type keep Adapter's defaults, since is_number_unsigned
    // refuses -1 and 2.5.
    if (!a.is_array()) return out;
    for (const auto& e : a) {
        if (!e.is_object()) continue;
        Adapter ad;
        if (e.contains("description") && e["description"].is_string()) ad.description = e["description"];
        if (e.contains("dedicated_video_memory") && e["dedicated_video_memory"].is_number_unsigned())
            ad.dedicated_video_memory = e["dedicated_video_memory"];
        if (e.contains("vendor_id") && e["vendor_id"].is_number_unsigned()) ad.vendor_id = e["vendor_id"];
        if (e.contains("software") && e["software"].is_boolean()) ad.software = e["software"];
        out.push_back(std::move(ad));
    }
    return out;
}

CpuInfo EmulatedHost::cpu() {
    auto c = machine_section(root_, "cpu");
    // A present object replaces the host's figures wholesale: fields it omits keep CpuInfo's
    // defaults rather than the real values.
    if (c.is_object()) {
        CpuInfo info;
        if (c.contains("brand") && c["brand"].is_string()) info.brand = c["brand"];
        if (c.contains("logical_processors") && c["logical_processors"].is_number_unsigned())
            info.logical_processors = c["logical_processors"];
        return info;
    }
    CpuInfo info;
    std::ifstream in("/proc/cpuinfo");
    // Uses the first "model name" line only, as each processor repeats it. With no such line, or
    // an unreadable file, brand keeps its default.
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("model name", 0) == 0) {
            auto colon = line.find(':');
            if (colon != std::string::npos) info.brand = std::string(text::trim(line.substr(colon + 1)));
            break;
        }
    }
    // hardware_concurrency may be 0 when the count is not known.
    info.logical_processors = std::thread::hardware_concurrency();
    return info;
}

std::uint64_t EmulatedHost::memory_bytes() {
    auto m = machine_section(root_, "memory_bytes");
    if (m.is_number_unsigned()) return m.get<std::uint64_t>();
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long size = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 on failure, which is reported as 0 bytes.
    if (pages <= 0 || size <= 0) return 0;
    // Both factors are widened before multiplying, so 4,000,000 pages of 4096 bytes gives
    // 16,384,000,000 without overflowing a 32-bit long.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

}  // namespace tolv::host
