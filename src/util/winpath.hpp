#pragma once
// Windows path text (UTF-8). Both '\' and '/' separate; joins add '\'.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolv::winpath {

inline bool is_sep(char c) { return c == '\\' || c == '/'; }

// Appends `part` with a backslash, except when `base` is empty or already ends
// in a slash or backslash.
std::string join(std::string_view base, std::string_view part);

template <class... Parts>
std::string join_all(std::string_view base, Parts&&... parts) {
    std::string out(base);
    ((out = join(out, std::string_view(parts))), ...);
    return out;
}

// Removes every trailing '\' (only backslashes).
std::string_view trim_trailing_backslashes(std::string_view p);

// Length of the root: "C:\" (3), "C:" (2), "\\server\share\" , "\" (1), "" (0).
std::size_t root_length(std::string_view p);

// Parent folder by Windows rules: "C:\a\b" -> "C:\a", "C:\a" -> "C:\",
// "C:\" -> none, "a" -> "" (current folder), "" -> none.
std::optional<std::string> parent(std::string_view p);

// Last normal component, or empty when the path ends in its root.
std::string_view file_name(std::string_view p);

// Components after the root, trailing separators and "." dropped.
std::vector<std::string_view> components(std::string_view p);

// Lexical "." / ".." resolution; ".." never climbs above the root.
std::string normalize(std::string_view p);

// Path text as Win32 reads it before the file system sees it. Drive, UNC and
// relative paths: '/' becomes '\', runs of separators one, "." and ".."
// are resolved (never above the root), a component that more of the path
// follows loses one trailing dot, and the last one every trailing dot and
// space. A last component that is a reserved device name (CON, PRN, AUX,
// NUL, COM1-9, LPT1-9, any case, with any extension or trailing spaces)
// makes the path name that device. After \\?\ nothing is changed.
struct Win32Path {
    std::string path;    // normalised; after \\?\ the text as it stands
    std::string device;  // the device named ("CON", as written), or empty
    bool verbatim = false;  // it began with \\?\ (not part of `path`)
};
Win32Path win32_form(std::string_view p);

// The reserved device name a file name stands for, or empty.
std::string_view device_name(std::string_view name);

// Two paths name the same file exactly when their keys are equal: Win32's
// normalisation, then NTFS's name comparison (text::fold_name).
std::string name_key(std::string_view p);

// True when `child` equals `base` or lies beneath it (lexically, after
// Win32's normalisation, names compared as NTFS compares them).
bool is_within(std::string_view base, std::string_view child);

// Extension of the file name without the dot ("" when none).
std::string_view extension(std::string_view p);

}  // namespace tolv::winpath
