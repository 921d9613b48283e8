/*
 * Reads, writes, checks and deletes values under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER for
 * Win32Host. Key and value names pass through win::os_name before any registry call, and a Key
 * wrapper closes each opened key when it leaves scope. reg_read fetches the raw type code and
 * bytes and hands them to decode, which turns them into a RegValue. reg_write runs encode first,
 * so a value whose data does not fit its type fails before any key is created. Numbers are stored
 * and read least significant byte first.
 */
#ifdef _WIN32
// Registry values through the W functions. Text values are UTF-16 with their
// trailing NULs dropped; units that do not form Unicode become U+FFFD.
#include <cstring>

#include "host/win32/win.hpp"
#include "host/win32/win32_host.hpp"
#include "util/text.hpp"

namespace tolv::host {
namespace {

using win::fail;

// Any hive other than LocalMachine maps to HKEY_CURRENT_USER.
HKEY root_of(Hive hive) { return hive == Hive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// Owns one open HKEY. out() lends its slot to the Reg*Ex call that fills it, and the destructor
// closes the key only if one was set. Copying is deleted so that a handle is never closed twice.
class Key {
public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (h_) ::RegCloseKey(h_);
    }
    HKEY* out() { return &h_; }
    HKEY get() const { return h_; }

private:
    HKEY h_ = nullptr;
};

// Reads the bytes as UTF-16 units in native byte order. An odd trailing byte is ignored, so 5
// bytes give 2 units.
std::u16string units_of(const std::vector<BYTE>& data) {
    std::u16string u(data.size() / 2, u'\0');
    if (!u.empty()) std::memcpy(u.data(), data.data(), u.size() * 2);
    return u;
}

void drop_trailing_nuls(std::u16string& u) {
    while (!u.empty() && u.back() == u'\0') u.pop_back();
}

// Folds the bytes in from the last one down, so byte 0 ends up lowest: bytes 01 02 00 00 give
// 0x0201.
std::uint64_t little_endian(const std::vector<BYTE>& d) {
    std::uint64_t v = 0;
    for (std::size_t i = d.size(); i-- > 0;) v = (v << 8) | d[i];
    return v;
}

// data is taken by value so that binary and unknown bytes can move into the result without a
// second copy.
RegValue decode(DWORD type, std::vector<BYTE> data) {
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            std::u16string u = units_of(data);
            drop_trailing_nuls(u);
            return {type == REG_SZ ? RegType::Sz : RegType::ExpandSz, text::from_utf16(u)};
        }
        case REG_MULTI_SZ: {
            std::u16string u = units_of(data);
            drop_trailing_nuls(u);
            std::vector<std::string> items;
            // All trailing NULs are gone before the split, so an empty list and a list holding one
            // empty string both decode to no items.
            if (!u.empty()) {
                std::size_t start = 0;
                for (;;) {
                    // With no NUL left, end is npos and substr takes the rest. Units a\0b give "a"
                    // and then "b", and a\0\0b keeps an empty item between them.
                    std::size_t end = u.find(u'\0', start);
                    items.push_back(text::from_utf16(std::u16string_view(u).substr(start, end - start)));
                    if (end == std::u16string::npos) break;
                    start = end + 1;
                }
            }
            return {RegType::MultiSz, std::move(items)};
        }
        case REG_DWORD:
            // Only exactly 4 bytes make a Dword; any other size falls through to Other with its
            // raw bytes.
            if (data.size() == 4) return {RegType::Dword, little_endian(data)};
            break;
        case REG_DWORD_BIG_ENDIAN:
            // Same number, other byte order; callers only ever want the number.
            if (data.size() == 4)
                return {RegType::Dword, std::uint64_t{(std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                                                      (std::uint32_t{data[2]} << 8) | std::uint32_t{data[3]}}};
            break;
        case REG_QWORD:
            if (data.size() == 8) return {RegType::Qword, little_endian(data)};
            break;
        case REG_BINARY:
            return {RegType::Binary, std::move(data)};
        default:
            break;
    }
    // Unknown types and numbers of the wrong size keep their raw bytes.
    return {RegType::Other, std::move(data)};
}

// Appends after whatever out already holds, which lets the MultiSz items follow one another.
void put_units(std::vector<BYTE>& out, const std::u16string& u) {
    std::size_t at = out.size();
    out.resize(at + u.size() * 2);
    if (!u.empty()) std::memcpy(out.data() + at, u.data(), u.size() * 2);
}

// Appends the low `bytes` bytes, least significant first: put_le(out, 0x0201, 4) appends 01 02 00
// 00.
void put_le(std::vector<BYTE>& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

// The stored form of a value: its type code and bytes, or an error for a
// value whose data does not fit its type.
HResult<std::pair<DWORD, std::vector<BYTE>>> encode(const RegValue& v) {
    std::vector<BYTE> out;
    switch (v.type) {
        case RegType::Sz:
        case RegType::ExpandSz: {
            const auto* s = std::get_if<std::string>(&v.data);
            if (!s) return fail(ERROR_INVALID_PARAMETER);
            // The stored size includes one terminating NUL unit, so "ab" stores 6 bytes.
            put_units(out, text::to_utf16(*s) + u'\0');
            return std::pair{v.type == RegType::Sz ? DWORD{REG_SZ} : DWORD{REG_EXPAND_SZ}, std::move(out)};
        }
        case RegType::MultiSz: {
            const auto* list = std::get_if<std::vector<std::string>>(&v.data);
            if (!list) return fail(ERROR_INVALID_PARAMETER);
            for (const auto& item : *list) {
                // A NUL inside one string would split it into two on reading.
                if (text::contains_nul(item)) return fail(ERROR_INVALID_PARAMETER);
                put_units(out, text::to_utf16(item) + u'\0');
            }
            // The extra NUL closes the list: ["a","b"] stores a\0b\0\0, 10 bytes, and an empty
            // list stores a single NUL unit.
            put_units(out, std::u16string(1, u'\0'));
            return std::pair{DWORD{REG_MULTI_SZ}, std::move(out)};
        }
        case RegType::Dword: {
            const auto* n = std::get_if<std::uint64_t>(&v.data);
            // A Dword must hold a uint64_t no larger than 0xFFFFFFFF; a larger one is refused
            // rather than cut to 32 bits.
            if (!n || *n > 0xFFFFFFFFu) return fail(ERROR_INVALID_PARAMETER);
            put_le(out, *n, 4);
            return std::pair{DWORD{REG_DWORD}, std::move(out)};
        }
        case RegType::Qword: {
            const auto* n = std::get_if<std::uint64_t>(&v.data);
            if (!n) return fail(ERROR_INVALID_PARAMETER);
            put_le(out, *n, 8);
            return std::pair{DWORD{REG_QWORD}, std::move(out)};
        }
        case RegType::Binary: {
            const auto* b = std::get_if<std::vector<std::uint8_t>>(&v.data);
            if (!b) return fail(ERROR_INVALID_PARAMETER);
            out.assign(b->begin(), b->end());
            return std::pair{DWORD{REG_BINARY}, std::move(out)};
        }
        case RegType::Other:
            break;
    }
    // The original type code of an "other" value is not known, so it
    // cannot be written back faithfully.
    return fail(ERROR_INVALID_PARAMETER);
}

}  // namespace

HResult<RegValue> Win32Host::reg_read(Hive hive, std::string_view key, std::string_view name) {
    auto wkey = win::os_name(key);
    if (!wkey) return std::unexpected(wkey.error());
    auto wname = win::os_name(name);
    if (!wname) return std::unexpected(wname.error());

    Key k;
    if (LSTATUS st = ::RegOpenKeyExW(root_of(hive), wkey->c_str(), 0, KEY_READ, k.out()); st != ERROR_SUCCESS)
        return fail(static_cast<DWORD>(st));

    DWORD type = 0;
    DWORD size = 0;
    // This first call passes no buffer and only learns the type and the current size.
    LSTATUS st = ::RegQueryValueExW(k.get(), wname->c_str(), nullptr, &type, nullptr, &size);
    if (st != ERROR_SUCCESS) return fail(static_cast<DWORD>(st));
    std::vector<BYTE> data;
    // The value may grow between the two calls; ask again until it fits.
    for (;;) {
        data.resize(size);
        DWORD got = size;
        // A zero-length value is queried with a null buffer instead of the data pointer of an
        // empty vector.
        st = ::RegQueryValueExW(k.get(), wname->c_str(), nullptr, &type, data.empty() ? nullptr : data.data(), &got);
        if (st == ERROR_MORE_DATA) {
            // A larger size reported by the call is used as it is; otherwise the buffer grows
            // anyway, for example from 10 to 36 bytes.
            size = got > size ? got : size * 2 + 16;
            continue;
        }
        if (st != ERROR_SUCCESS) return fail(static_cast<DWORD>(st));
        // The value may also have shrunk, so only the bytes actually written are kept.
        data.resize(got);
        break;
    }
    return decode(type, std::move(data));
}

// Only the two not-found codes mean false. Any other failure, such as denied read access to a key
// that exists, is returned as an error.
HResult<bool> Win32Host::reg_key_exists(Hive hive, std::string_view key) {
    auto wkey = win::os_name(key);
    if (!wkey) return std::unexpected(wkey.error());
    Key k;
    LSTATUS st = ::RegOpenKeyExW(root_of(hive), wkey->c_str(), 0, KEY_READ, k.out());
    if (st == ERROR_SUCCESS) return true;
    if (st == ERROR_FILE_NOT_FOUND || st == ERROR_PATH_NOT_FOUND) return false;
    return fail(static_cast<DWORD>(st));
}

HStatus Win32Host::reg_write(Hive hive, std::string_view key, std::string_view name, const RegValue& value) {
    auto wkey = win::os_name(key);
    if (!wkey) return std::unexpected(wkey.error());
    auto wname = win::os_name(name);
    if (!wname) return std::unexpected(wname.error());
    auto stored = encode(value);
    if (!stored) return std::unexpected(stored.error());
    auto& [type, bytes] = *stored;
    // RegSetValueExW takes the size as a DWORD, so larger data is refused here instead of being
    // cut by the cast below.
    if (bytes.size() > 0xFFFFFFFFu) return fail(ERROR_INVALID_PARAMETER);

    Key k;
    // Opens the key with full access, creating it first when it is absent.
    if (LSTATUS st = ::RegCreateKeyExW(root_of(hive), wkey->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_ALL_ACCESS, nullptr, k.out(), nullptr);
        st != ERROR_SUCCESS)
        return fail(static_cast<DWORD>(st));
    if (LSTATUS st = ::RegSetValueExW(k.get(), wname->c_str(), 0, type, bytes.empty() ? nullptr : bytes.data(),
                                      static_cast<DWORD>(bytes.size()));
        st != ERROR_SUCCESS)
        return fail(static_cast<DWORD>(st));
    return {};
}

// Opens with KEY_SET_VALUE only. A missing key or value comes back as the registry's own error
// code.
HStatus Win32Host::reg_delete(Hive hive, std::string_view key, std::string_view name) {
    auto wkey = win::os_name(key);
    if (!wkey) return std::unexpected(wkey.error());
    auto wname = win::os_name(name);
    if (!wname) return std::unexpected(wname.error());
    Key k;
    if (LSTATUS st = ::RegOpenKeyExW(root_of(hive), wkey->c_str(), 0, KEY_SET_VALUE, k.out()); st != ERROR_SUCCESS)
        return fail(static_cast<DWORD>(st));
    if (LSTATUS st = ::RegDeleteValueW(k.get(), wname->c_str()); st != ERROR_SUCCESS)
        return fail(static_cast<DWORD>(st));
    return {};
}

}  // namespace tolv::host
#endif  // _WIN32
