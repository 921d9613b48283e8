// Error values and the JSON files shared by the services of the emulated host.
#include "host/emulated/emulated_common.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "util/text.hpp"

namespace fs = std::filesystem;

namespace tolv::host {

// The message is the C library's text for `code`, and the number is kept with it so that classify
// can sort the error later.
OsError os_error(int code) { return OsError{std::strerror(code), code}; }

// Several errno values share one kind: ENOTDIR counts as not found, EPERM as access denied and
// EDQUOT as no space. Any code not listed here, 0 included, is Other.
ErrKind classify(const OsError& e) {
    switch (e.code) {
        case ENOENT:
        case ENOTDIR:
            return ErrKind::NotFound;
        case EACCES:
        case EPERM:
            return ErrKind::AccessDenied;
        case EEXIST:
            return ErrKind::AlreadyExists;
        case ENOTEMPTY:
            return ErrKind::NotEmpty;
        case EINVAL:
            return ErrKind::InvalidInput;
        case EXDEV:
            return ErrKind::CrossDevice;
        case ENOSPC:
        case EDQUOT:
            return ErrKind::NoSpace;
        default:
            return ErrKind::Other;
    }
}

namespace emu {

// Parsed with exceptions off, so malformed text comes back discarded instead of throwing. A
// top-level array or number also reads as an empty object.
nlohmann::json read_json_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return nlohmann::json::object();
    std::stringstream ss;
    ss << in.rdbuf();
    auto v = nlohmann::json::parse(ss.str(), nullptr, false);
    if (v.is_discarded() || !v.is_object()) return nlohmann::json::object();
    return v;
}

// Returns the first matching key in the object's iteration order. The pointer points into `obj`
// and holds only while `obj` stays unchanged.
const std::string* find_ci(const nlohmann::json& obj, std::string_view name) {
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (text::iequals_ascii(it.key(), name)) return &it.key();
    return nullptr;
}

}  // namespace emu

}  // namespace tolv::host
