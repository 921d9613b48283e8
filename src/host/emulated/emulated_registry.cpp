// The registry: one JSON file under the root, rewritten whole on each change.
#include <cerrno>
#include <fstream>

#include "host/emulated/emulated_common.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;

namespace tolv::host {

using emu::err;
using emu::bad_name;
using emu::find_ci;
using emu::read_json_file;

namespace {

// Writes "<p>.tmp" and then renames it over p, so a reader sees either the old file or the new one
// whole. On an open or flush failure it returns false and p is untouched.
bool write_file_atomic(const fs::path& p, const std::string& bytes) {
    fs::path tmp = p;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) return false;
    }
    // The ofstream has closed at the end of the block above, before the rename.
    std::error_code ec;
    fs::rename(tmp, p, ec);
    return !ec;
}

// Any hive other than CurrentUser maps to HKEY_LOCAL_MACHINE.
std::string hive_name(Hive h) { return h == Hive::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE"; }

// Strips outer backslashes and prefixes the hive: "\Software\Game\" under CurrentUser becomes
// "HKEY_CURRENT_USER\Software\Game". An empty key names the hive itself, and inner doubled
// backslashes are kept.
std::string full_key(Hive h, std::string_view key) {
    std::string k(key);
    while (!k.empty() && k.back() == '\\') k.pop_back();
    while (!k.empty() && k.front() == '\\') k.erase(k.begin());
    return k.empty() ? hive_name(h) : hive_name(h) + "\\" + k;
}

}  // namespace

HResult<RegValue> EmulatedHost::reg_read(Hive hive, std::string_view key, std::string_view name) {
    if (bad_name(key) || bad_name(name)) return err(EINVAL);
    // mu_ serialises registry reads with reg_write and reg_delete, so a read never meets a
    // half-applied change from this object.
    std::lock_guard lock(mu_);
    auto reg = read_json_file(root_ / "registry.json");
    // Keys and value names are matched ignoring case, as Windows does.
    const std::string* k = find_ci(reg, full_key(hive, key));
    if (!k || !reg[*k].is_object()) return err(ENOENT);
    const auto& values = reg[*k];
    const std::string* n = find_ci(values, name);
    if (!n) return err(ENOENT);
    const auto& v = values[*n];
    // A malformed entry gives EINVAL, which is kept distinct from ENOENT for a missing name.
    if (!v.is_object()) return err(EINVAL);
    std::string type = v.value("type", "");
    const auto& data = v.contains("data") ? v["data"] : nlohmann::json();
    // A type whose data has the wrong shape falls through. For example, REG_SZ with numeric data
    // ends below as Other with no bytes.
    if ((type == "REG_SZ" || type == "REG_EXPAND_SZ") && data.is_string())
        return RegValue{type == "REG_SZ" ? RegType::Sz : RegType::ExpandSz, data.get<std::string>()};
    if (type == "REG_MULTI_SZ" && data.is_array()) {
        std::vector<std::string> items;
        for (const auto& e : data)
            if (e.is_string()) items.push_back(e.get<std::string>());
        return RegValue::multi_sz(std::move(items));
    }
    if ((type == "REG_DWORD" || type == "REG_QWORD") && data.is_number_unsigned())
        return RegValue{type == "REG_DWORD" ? RegType::Dword : RegType::Qword, data.get<std::uint64_t>()};
    if (data.is_string()) {
        // REG_BINARY and unknown types keep their bytes as hex text.
        std::string hex = data.get<std::string>();
        std::vector<std::uint8_t> bytes;
        // Pairs of hex digits become bytes, and an odd last digit is dropped: "0a1" gives {0x0a}.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        return RegValue{type == "REG_BINARY" ? RegType::Binary : RegType::Other, std::move(bytes)};
    }
    return RegValue{RegType::Other, std::vector<std::uint8_t>{}};
}

HResult<bool> EmulatedHost::reg_key_exists(Hive hive, std::string_view key) {
    if (bad_name(key)) return err(EINVAL);
    std::lock_guard lock(mu_);
    auto reg = read_json_file(root_ / "registry.json");
    // Only the key's presence is checked; its content is not.
    return find_ci(reg, full_key(hive, key)) != nullptr;
}

HStatus EmulatedHost::reg_write(Hive hive, std::string_view key, std::string_view name, const RegValue& value) {
    change();
    if (bad_name(key) || bad_name(name)) return err(EINVAL);
    std::lock_guard lock(mu_);
    fs::path file = root_ / "registry.json";
    auto reg = read_json_file(file);
    std::string fk = full_key(hive, key);
    const std::string* k = find_ci(reg, fk);
    // A missing key is created with the caller's spelling. An existing one keeps its stored
    // spelling, so "software\game" updates "Software\Game".
    std::string kname = k ? *k : fk;
    // Anything stored at the key that is not an object is replaced by an empty one, losing it.
    if (!reg[kname].is_object()) reg[kname] = nlohmann::json::object();
    auto& values = reg[kname];
    const std::string* n = find_ci(values, name);
    std::string vname = n ? *n : std::string(name);
    nlohmann::json v;
    switch (value.type) {
        case RegType::Sz: v = {{"type", "REG_SZ"}, {"data", std::get<std::string>(value.data)}}; break;
        case RegType::ExpandSz: v = {{"type", "REG_EXPAND_SZ"}, {"data", std::get<std::string>(value.data)}}; break;
        case RegType::MultiSz:
            v = {{"type", "REG_MULTI_SZ"}, {"data", std::get<std::vector<std::string>>(value.data)}};
            break;
        // Only the low 32 bits are kept: 0x100000005 is stored as 5.
        case RegType::Dword: v = {{"type", "REG_DWORD"}, {"data", std::get<std::uint64_t>(value.data) & 0xFFFFFFFFu}}; break;
        case RegType::Qword: v = {{"type", "REG_QWORD"}, {"data", std::get<std::uint64_t>(value.data)}}; break;
        case RegType::Binary:
        case RegType::Other: {
            // Other is stored as REG_NONE, which reads back as RegType::Other through the hex
            // path.
            v = {{"type", value.type == RegType::Binary ? "REG_BINARY" : "REG_NONE"},
                 {"data", text::hex_lower(std::get<std::vector<std::uint8_t>>(value.data))}};
            break;
        }
    }
    values[vname] = v;
    // The replace handler writes invalid UTF-8 in strings as U+FFFD instead of failing, so such
    // bytes are stored altered.
    if (!write_file_atomic(file, reg.dump(2, ' ', false, nlohmann::json::error_handler_t::replace))) return err(EIO);
    return {};
}

HStatus EmulatedHost::reg_delete(Hive hive, std::string_view key, std::string_view name) {
    change();
    if (bad_name(key) || bad_name(name)) return err(EINVAL);
    std::lock_guard lock(mu_);
    fs::path file = root_ / "registry.json";
    auto reg = read_json_file(file);
    const std::string* k = find_ci(reg, full_key(hive, key));
    if (!k || !reg[*k].is_object()) return err(ENOENT);
    auto& values = reg[*k];
    const std::string* n = find_ci(values, name);
    if (!n) return err(ENOENT);
    // Only the value is removed; the key stays, even when it is left empty.
    values.erase(*n);
    if (!write_file_atomic(file, reg.dump(2, ' ', false, nlohmann::json::error_handler_t::replace))) return err(EIO);
    return {};
}

}  // namespace tolv::host
