/*
 * Splits and rewrites Windows path strings lexically, without touching the file system.
 * root_length underlies most of it: parent, file_name and components work on the text after the
 * root, while normalize and win32_form rebuild a path from components. name_key runs win32_form
 * and then text::fold_name, and is_within compares two such keys by prefix. The string_views
 * returned here point into the argument, so they are valid only as long as it is.
 */
#include "util/winpath.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace tolv::winpath {

std::string join(std::string_view base, std::string_view part) {
    std::string out(base);
    // The check keeps separators from doubling: join("C:\\", "a") gives "C:\\a", and join("", "a")
    // gives "a" with no leading backslash.
    if (!out.empty() && !is_sep(out.back())) out.push_back('\\');
    out.append(part);
    return out;
}

std::string_view trim_trailing_backslashes(std::string_view p) {
    while (!p.empty() && p.back() == '\\') p.remove_suffix(1);
    return p;
}

std::size_t root_length(std::string_view p) {
    if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
        // UNC or device path: \\server\share\ or \\?\...
        std::size_t i = 2;
        // Skips two segments, server then share (or "?" and what follows it), each with its one
        // trailing separator. For "\\\\srv\\sh\\x", i goes 2 → 6 → 9, so the root is
        // "\\\\srv\\sh\\" and "x" is left.
        for (int seg = 0; seg < 2; ++seg) {
            while (i < p.size() && !is_sep(p[i])) ++i;
            if (i < p.size()) ++i;
        }
        return i;
    }
    // OR-ing 0x20 lower-cases an ASCII letter, so one range test accepts both "c:" and "C:".
    if (p.size() >= 2 && p[1] == ':' && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z')) {
        // "C:" with no separator is drive-relative, so its root is 2 and not 3.
        return (p.size() >= 3 && is_sep(p[2])) ? 3 : 2;
    }
    if (!p.empty() && is_sep(p[0])) return 1;
    return 0;
}

std::optional<std::string> parent(std::string_view p) {
    std::size_t root = root_length(p);
    std::string_view rest = p.substr(root);
    while (!rest.empty() && is_sep(rest.back())) rest.remove_suffix(1);
    if (rest.empty()) return std::nullopt;  // only a root (or nothing)
    // cut walks back over the last component and then over the separators before it. For
    // "C:\\a\\b", root is 3 and rest is "a\\b", so cut is 1 and the result is "C:\\a". For
    // "C:\\a", cut is 0, which leaves the root "C:\\".
    std::size_t cut = rest.size();
    while (cut > 0 && !is_sep(rest[cut - 1])) --cut;
    while (cut > 0 && is_sep(rest[cut - 1])) --cut;
    return std::string(p.substr(0, root + cut));
}

std::string_view file_name(std::string_view p) {
    std::size_t root = root_length(p);
    std::string_view rest = p.substr(root);
    // Trailing separators and "." components name the same folder.
    for (;;) {
        while (!rest.empty() && is_sep(rest.back())) rest.remove_suffix(1);
        // A path such as "C:\\." names its root, which has no file name.
        if (rest == ".") return {};
        // Strips a trailing "\\." and loops, so "a\\b\\.\\." ends as "a\\b".
        if (rest.size() >= 2 && rest.back() == '.' && is_sep(rest[rest.size() - 2])) {
            rest.remove_suffix(1);
            continue;
        }
        break;
    }
    std::size_t cut = rest.size();
    while (cut > 0 && !is_sep(rest[cut - 1])) --cut;
    std::string_view name = rest.substr(cut);
    // A trailing ".." has no name of its own until it is resolved, so an empty view is returned.
    if (name == "." || name == "..") return {};
    return name;
}

std::vector<std::string_view> components(std::string_view p) {
    std::vector<std::string_view> out;
    std::string_view rest = p.substr(root_length(p));
    std::size_t i = 0;
    // Runs of separators are skipped as one. "." is dropped here, but ".." is kept because
    // normalize and win32_form resolve it.
    while (i < rest.size()) {
        while (i < rest.size() && is_sep(rest[i])) ++i;
        std::size_t start = i;
        while (i < rest.size() && !is_sep(rest[i])) ++i;
        if (i > start) {
            std::string_view c = rest.substr(start, i - start);
            if (c != ".") out.push_back(c);
        }
    }
    return out;
}

std::string normalize(std::string_view p) {
    std::size_t root = root_length(p);
    std::string out;
    // The root is copied as written, except that '/' becomes '\\'.
    for (char c : p.substr(0, root)) out.push_back(is_sep(c) ? '\\' : c);
    std::vector<std::string_view> stack;
    for (auto c : components(p)) {
        if (c == "..") {
            // ".." pops a real name. With a root, surplus ".." are dropped, so it cannot climb
            // above the root. Without one they pile up: "a\\..\\..\\b" gives "..\\b".
            if (!stack.empty() && stack.back() != "..") {
                stack.pop_back();
            } else if (root == 0) {
                stack.push_back(c);  // relative path keeps leading ".."
            }
        } else {
            stack.push_back(c);
        }
    }
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (i > 0) out.push_back('\\');
        out.append(stack[i]);
    }
    return out;
}

std::string_view device_name(std::string_view name) {
    // The stem is the text before the first '.' or ':', less trailing spaces. So "con .txt" gives
    // "con", which matches CON; the view returned points into `name`, in its original case.
    std::size_t end = 0;
    while (end < name.size() && name[end] != '.' && name[end] != ':') ++end;
    while (end > 0 && name[end - 1] == ' ') --end;
    const std::string_view stem = name.substr(0, end);
    if (stem.size() == 3) {
        for (const char* d : {"CON", "PRN", "AUX", "NUL"})
            if (text::iequals_ascii(stem, d)) return stem;
    } else if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9') {
        for (const char* d : {"COM", "LPT"})
            if (text::iequals_ascii(stem.substr(0, 3), d)) return stem;
    }
    return {};
}

Win32Path win32_form(std::string_view p) {
    Win32Path out;
    // After "\\\\?\\" the rest is kept byte for byte; verbatim records the prefix that was
    // removed.
    if (p.size() >= 4 && p.substr(0, 4) == "\\\\?\\") {
        out.verbatim = true;
        out.path = std::string(p.substr(4));
        return out;
    }
    const std::size_t root = root_length(p);
    // The device test looks at the last component as written; a path that
    // ends in a separator names a folder, never a device.
    std::size_t last = p.size();
    while (last > root && !is_sep(p[last - 1])) --last;
    // UNC paths are never taken as naming a device.
    const bool unc = root >= 2 && is_sep(p[0]) && is_sep(p[1]);
    if (!unc) out.device = std::string(device_name(p.substr(last)));
    for (char c : p.substr(0, root)) out.path.push_back(is_sep(c) ? '\\' : c);
    bool ends_in_sep = p.size() > root && is_sep(p.back());
    std::vector<std::string_view> parts = components(p);  // "." already dropped
    std::vector<std::string_view> stack;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string_view c = parts[i];
        if (c == "..") {
            // Below a root, a ".." on the stack is a name ("..." less its
            // dot) and goes like any other.
            if (!stack.empty() && (root != 0 || stack.back() != "..")) {
                stack.pop_back();
            } else if (root == 0) {
                stack.push_back(c);  // relative path keeps leading ".."
            }
            continue;
        }
        // A component with more path after it loses one trailing dot; the last loses every dot and
        // space. "a..\\b. " becomes "a.\\b".
        if (i + 1 < parts.size() || ends_in_sep) {
            if (c.back() == '.') c.remove_suffix(1);
        } else {
            while (!c.empty() && (c.back() == '.' || c.back() == ' ')) c.remove_suffix(1);
            if (c.empty()) {  // names the folder it stands in, separator kept
                ends_in_sep = true;
                continue;
            }
        }
        stack.push_back(c);
    }
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (i > 0) out.path.push_back('\\');
        out.path.append(stack[i]);
    }
    // The root already ends in its separator, so a trailing one is added only after a component.
    if (ends_in_sep && !stack.empty()) out.path.push_back('\\');
    return out;
}

std::string name_key(std::string_view p) {
    Win32Path w = win32_form(p);
    // A folder is the same with or without a separator after it.
    while (w.path.size() > root_length(w.path) && is_sep(w.path.back())) w.path.pop_back();
    // The verbatim prefix is put back so a verbatim path and an ordinary one never share a key.
    return text::fold_name(w.verbatim ? "\\\\?\\" + w.path : w.path);
}

bool is_within(std::string_view base, std::string_view child) {
    // Keys carry no separator after a folder, but a root's.
    const std::string b = name_key(base);
    const std::string c = name_key(child);
    // The prefix match is followed by a boundary test. Base "C:\\a" with child "C:\\ab" fails
    // because c[4] is 'b'. A root base such as "C:\\" ends in '\\', so any child on that drive
    // passes.
    if (c.size() < b.size() || c.compare(0, b.size(), b) != 0) return false;
    if (c.size() == b.size()) return true;
    return b.back() == '\\' || c[b.size()] == '\\';
}

std::string_view extension(std::string_view p) {
    std::string_view name = file_name(p);
    auto dot = name.rfind('.');
    // A dot at position 0 starts the name, so ".gitignore" has no extension.
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

}  // namespace tolv::winpath
