// Windows path text to folders under the root and back, and the failures a
// test injects on chosen paths. Every file service maps its paths here.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <optional>

#include "host/emulated/case_index.hpp"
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
    any_failure_.store(true);
}

void EmulatedHost::clear_failures() {
    std::lock_guard lock(mu_);
    failures_.clear();
    any_failure_.store(false);
}

// The longest path Windows opens (with the \\?\ prefix), in UTF-16 units.
constexpr std::size_t kMaxPathUnits = 32767;
// The longest name of one file or folder, in UTF-16 units.
constexpr std::size_t kMaxNameUnits = 255;
// map_pure's answer for a path that names a reserved device: each call
// turns it into the failure it has for a file (see map).
constexpr int kDevice = ENODEV;

namespace {

bool has_op(std::initializer_list<FsOp> ops, FsOp op) { return std::find(ops.begin(), ops.end(), op) != ops.end(); }

// Bytes no Windows name holds: < > " | ? * and the controls (NUL is refused
// before), and ':' past the drive, which names an NTFS stream this machine
// does not have. A table, since every name of every path is scanned.
constexpr auto kRefusedInName = [] {
    std::array<bool, 256> t{};
    for (int c = 1; c < 32; ++c) t[c] = true;
    for (unsigned char c : std::string_view("<>\"|?*:")) t[c] = true;
    return t;
}();

bool refused_in_name(std::string_view name) {
    for (unsigned char c : name)
        if (kRefusedInName[c]) return true;
    return false;
}

// The drive path's components as the file system gets them, or the error
// Windows gives. `drive` is a drive path "X:\..." (Win32-normalised unless
// `verbatim`, in which case it is split at backslashes only and taken as it
// stands).
HResult<std::vector<std::string_view>> drive_components(std::string_view drive, bool verbatim) {
    std::vector<std::string_view> parts;
    if (verbatim) {
        std::string_view rest = drive.substr(3);
        if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
        for (std::size_t start = 0; !rest.empty();) {
            const std::size_t cut = rest.find('\\', start);
            parts.push_back(rest.substr(start, cut == std::string_view::npos ? cut : cut - start));
            if (cut == std::string_view::npos) break;
            start = cut + 1;
        }
    } else {
        parts = winpath::components(drive);
    }
    for (auto c : parts) {
        // No name is empty, "." or "..", or holds a slash: NTFS refuses them
        // (after \\?\ nothing resolved them before).
        if (c.empty() || c == "." || c == ".." || c.find('/') != std::string_view::npos) return err(EINVAL);
        // Refused as Windows refuses them, after \\?\ too: the file system
        // itself does not take them.
        if (refused_in_name(c)) return err(EINVAL);
        if (c.size() > kMaxNameUnits && text::utf16_length(c) > kMaxNameUnits) return err(ENAMETOOLONG);
    }
    return parts;
}

}  // namespace

HResult<fs::path> EmulatedHost::map(std::string_view path, std::initializer_list<FsOp> ops) {
    if (path.empty()) return err(ENOENT);
    if (bad_name(path)) return err(EINVAL);
    // Refused before any work on it, as Windows refuses it.
    if (path.size() > kMaxPathUnits && text::utf16_length(path) > kMaxPathUnits) return err(ENAMETOOLONG);
    for (FsOp op : ops)
        if (auto code = injected(path, op)) return err(code);
    const bool makes = has_op(ops, FsOp::Write) || has_op(ops, FsOp::CreateDirs);
    // Every Write makes its target through make_case_blind, which looks its
    // name up under the folder's lock: only the folders above it are looked
    // up here.
    auto mapped = map_pure(path, has_op(ops, FsOp::Write));
    // A device is no file: reading, listing or removing it finds nothing;
    // writing it or making it a folder is refused, where Windows would hand
    // the bytes to the device.
    if (!mapped && mapped.error().code == kDevice) return err(makes ? EINVAL : ENOENT);
    if (mapped && has_op(ops, FsOp::CreateDirs) && path.front() != '/') {
        // Making the folders on the way is making each of them: a missing
        // one with a device's name cannot be made.
        const winpath::Win32Path w = winpath::win32_form(path);
        if (!w.verbatim) {
            std::string prefix = w.path.substr(0, 3);
            for (auto c : winpath::components(w.path)) {
                prefix = winpath::join(prefix, c);
                if (winpath::device_name(c).empty()) continue;
                struct stat st {};
                auto at = map_pure(prefix + "\\.");  // the folder itself, not the device
                if (!at || ::lstat(at->c_str(), &st) != 0) return err(EINVAL);
            }
        }
    }
    return mapped;
}

int EmulatedHost::injected(std::string_view path, FsOp op) {
    if (!any_failure_.load()) return 0;
    {
        std::lock_guard lock(mu_);
        if (!failures_.empty()) {
            const std::string key = winpath::name_key(path);
            for (const auto& [fop, fpath, code] : failures_)
                if ((fop == op || fop == FsOp::Any) && winpath::name_key(fpath) == key) return code;
        }
    }
    return 0;
}

HResult<fs::path> EmulatedHost::map_pure(std::string_view path, bool last_as_written) const {
    if (path.empty()) return err(ENOENT);
    if (bad_name(path)) return err(EINVAL);
    if (path.size() > kMaxPathUnits && text::utf16_length(path) > kMaxPathUnits) return err(ENAMETOOLONG);
    if (path.front() == '/') {
        // Host form: the real machine's own path, where a backslash separates
        // names as '/' does, so a name joined onto a picked folder the
        // Windows way reaches what lies in it. A Linux name holding a
        // backslash is then reached by no path (list_dir marks it so).
        std::string host(path);
        std::replace(host.begin(), host.end(), '\\', '/');
        return fs::path(std::move(host));
    }
    // Path text as Win32 reads it: trailing dots and spaces, device names,
    // and nothing of that after \\?\ (which maps drives alone).
    const winpath::Win32Path w = winpath::win32_form(path);
    const std::string_view form = w.path;
    const bool drive = form.size() >= 3 && form[1] == ':' && form[2] == '\\' &&
                       ((form[0] | 0x20) >= 'a' && (form[0] | 0x20) <= 'z');
    if (!drive) return err(ENOENT);  // relative, UNC, drive-relative or another \\?\ name: nothing there
    if (!w.device.empty()) return err(kDevice);
    auto split = drive_components(form, w.verbatim);
    if (!split) return std::unexpected(split.error());
    const auto& parts = *split;
    // Built as text and made a path once: this runs for every file operation.
    std::string exact = root_.native();
    if (exact.empty() || exact.back() != '/') exact += '/';
    exact += static_cast<char>(form[0] | 0x20);
    std::vector<std::size_t> ends;  // ends[k]: length of the prefix of k components
    ends.push_back(exact.size());
    for (auto c : parts) {
        exact += '/';
        exact.append(c);
        ends.push_back(exact.size());
    }
    // Windows names ignore case: take the exact spelling when it is there
    // (the common case, one lstat), else look names up in their folders
    // ignoring case; a name that matches nothing is kept as written.
    struct stat st {};
    if (parts.empty() || (!last_as_written && ::lstat(exact.c_str(), &st) == 0)) return fs::path(std::move(exact));
    // The spelling of `name` in folder `dir`, or none.
    auto variant = [this](const std::string& dir, std::string_view name) -> std::optional<std::string> {
        struct stat ds {};
        if (::stat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode)) return std::nullopt;
        auto found = names_->find(dir, ds, name);
        // The index follows the folder's changes; should a file system not
        // report them all, a stale spelling is caught here and listed anew.
        struct stat hs {};
        if (found && ::lstat((dir + '/' + *found).c_str(), &hs) != 0) found = emu::scan_for(dir, name);
        return found;
    };
    // The longest prefix that exists as written, found from the end: a new
    // file or folder (the common miss) costs a probe or two, not one per
    // component. Every shorter prefix exists too, so a walk from the root
    // would have taken the same spellings.
    std::size_t have = parts.size() - 1;
    std::string out(exact, 0, ends[have]);
    while (have > 0 && ::lstat(out.c_str(), &st) != 0) out.resize(ends[--have]);
    // From there each name is looked up in its folder ignoring case, until
    // one matches nothing: what lies below a missing name is kept as written.
    bool searching = true;
    for (std::size_t i = have; i < parts.size(); ++i) {
        std::string_view name = parts[i];
        std::optional<std::string> found;
        if (searching && !(last_as_written && i + 1 == parts.size())) {
            const std::size_t at = out.size();
            out += '/';
            out.append(name);
            const bool missing = i == have || ::lstat(out.c_str(), &st) != 0;
            out.resize(at);
            if (missing) {
                found = variant(out, name);
                searching = found.has_value();
            }
        }
        out += '/';
        out.append(found ? std::string_view(*found) : name);
    }
    return fs::path(std::move(out));
}

std::optional<fs::path> EmulatedHost::to_native(std::string_view path) {
    auto p = map(path, FsOp::Metadata);
    if (!p) return std::nullopt;
    return *p;
}

std::string EmulatedHost::from_native(const fs::path& p) {
    // A name holding a backslash, or bytes that are no UTF-8, is reached by
    // no path here: any text for it would name another file.
    if (p.native().find('\\') != std::string::npos || !text::is_valid_utf8(p.native())) return {};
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
                out += it->string();
                sep = true;
            }
            return out;
        }
    }
    return abs.string();
}

}  // namespace tolv::host
