// Windows path text to folders under the root and back, and the failures a
// test injects on chosen paths. Every file service maps its paths here.
#include <sys/stat.h>

#include <algorithm>

#include "host/emulated/emulated_common.hpp"
#include "util/text.hpp"
#include "util/winpath.hpp"

namespace fs = std::filesystem;

namespace tolv::host {

using emu::err;
using emu::bad_name;

void EmulatedHost::inject_failure(FsOp op, std::string_view path, int code) {
    std::lock_guard lock(mu_);
    failures_.emplace_back(op, winpath::normalize(path), code);
}

void EmulatedHost::clear_failures() {
    std::lock_guard lock(mu_);
    failures_.clear();
}

// The longest path Windows opens (with the \\?\ prefix), in UTF-16 units.
constexpr std::size_t kMaxPathUnits = 32767;

HResult<fs::path> EmulatedHost::map(std::string_view path, FsOp op) {
    if (path.empty()) return err(ENOENT);
    if (bad_name(path)) return err(EINVAL);
    // Refused before any work on it, as Windows refuses it.
    if (path.size() > kMaxPathUnits && text::utf16_length(path) > kMaxPathUnits) return err(ENAMETOOLONG);
    if (auto code = injected(path, op)) return err(code);
    return map_pure(path);
}

int EmulatedHost::injected(std::string_view path, FsOp op) {
    {
        std::lock_guard lock(mu_);
        if (!failures_.empty()) {
            std::string key = text::ascii_lower(winpath::normalize(path));
            for (const auto& [fop, fpath, code] : failures_)
                if ((fop == op || fop == FsOp::Any) && text::ascii_lower(fpath) == key) return code;
        }
    }
    return 0;
}

HResult<fs::path> EmulatedHost::map_pure(std::string_view path) const {
    if (path.empty()) return err(ENOENT);
    if (bad_name(path)) return err(EINVAL);
    if (path.size() > kMaxPathUnits && text::utf16_length(path) > kMaxPathUnits) return err(ENAMETOOLONG);
    if (path.front() == '/') return fs::path(std::string(path));  // host form, used as it is
    std::size_t root_len = winpath::root_length(path);
    if (root_len < 3 || path[1] != ':') return err(ENOENT);  // relative, UNC or drive-relative: nothing there
    char drive = static_cast<char>(path[0] | 0x20);
    fs::path out = root_ / std::string(1, drive);
    std::string norm = winpath::normalize(path);
    auto parts = winpath::components(norm);
    // Windows names ignore case: take the exact spelling when it is there
    // (the common case, one lstat), else look each component up in its
    // folder ignoring case; a name that matches nothing is kept as written.
    fs::path exact = out;
    for (auto c : parts) exact /= std::string(c);
    struct stat st {};
    if (parts.empty() || ::lstat(exact.c_str(), &st) == 0) return exact;
    bool searching = true;
    for (auto c : parts) {
        std::string name(c);
        if (searching) {
            fs::path direct = out / name;
            if (::lstat(direct.c_str(), &st) != 0) {
                bool ascii = std::all_of(name.begin(), name.end(), [](char ch) { return (ch & 0x80) == 0; });
                std::string want = ascii ? name : text::lower(name);
                std::error_code ec;
                bool found = false;
                for (fs::directory_iterator it(out, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
                    std::string have = it->path().filename().string();
                    // ASCII names compare without ICU; only non-ASCII ones need full folding.
                    if (ascii ? text::iequals_ascii(have, want) : text::lower(have) == want) {
                        name = have;
                        found = true;
                        break;
                    }
                }
                searching = found;
            }
        }
        out /= name;
    }
    return out;
}

std::optional<fs::path> EmulatedHost::to_native(std::string_view path) {
    auto p = map(path, FsOp::Metadata);
    if (!p) return std::nullopt;
    return *p;
}

std::string EmulatedHost::from_native(const fs::path& p) {
    fs::path abs = p.lexically_normal();
    auto rel = abs.lexically_relative(root_.lexically_normal());
    if (!rel.empty() && *rel.begin() != ".." && rel.begin() != rel.end()) {
        std::string first = rel.begin()->string();
        if (first.size() == 1 && first[0] >= 'a' && first[0] <= 'z') {
            std::string out(1, static_cast<char>(first[0] - 32));
            out += ":\\";
            bool sep = false;
            for (auto it = std::next(rel.begin()); it != rel.end(); ++it) {
                if (it->empty()) continue;
                if (sep) out += '\\';
                out += text::repair_utf8(it->string());
                sep = true;
            }
            return out;
        }
    }
    return text::repair_utf8(abs.string());
}

}  // namespace tolv::host
