#include "util/winpath.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace tolv::winpath {

std::string join(std::string_view base, std::string_view part) {
    std::string out(base);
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
        for (int seg = 0; seg < 2; ++seg) {
            while (i < p.size() && !is_sep(p[i])) ++i;
            if (i < p.size()) ++i;
        }
        return i;
    }
    if (p.size() >= 2 && p[1] == ':' && ((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z')) {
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
        if (rest == ".") return {};
        if (rest.size() >= 2 && rest.back() == '.' && is_sep(rest[rest.size() - 2])) {
            rest.remove_suffix(1);
            continue;
        }
        break;
    }
    std::size_t cut = rest.size();
    while (cut > 0 && !is_sep(rest[cut - 1])) --cut;
    std::string_view name = rest.substr(cut);
    if (name == "." || name == "..") return {};
    return name;
}

std::vector<std::string_view> components(std::string_view p) {
    std::vector<std::string_view> out;
    std::string_view rest = p.substr(root_length(p));
    std::size_t i = 0;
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
    for (char c : p.substr(0, root)) out.push_back(is_sep(c) ? '\\' : c);
    std::vector<std::string_view> stack;
    for (auto c : components(p)) {
        if (c == "..") {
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

bool is_within(std::string_view base, std::string_view child) {
    std::string b = text::ascii_lower(normalize(base));
    std::string c = text::ascii_lower(normalize(child));
    while (b.size() > root_length(b) && b.back() == '\\') b.pop_back();
    if (c.size() < b.size() || c.compare(0, b.size(), b) != 0) return false;
    if (c.size() == b.size()) return true;
    return b.back() == '\\' || c[b.size()] == '\\';
}

std::string_view extension(std::string_view p) {
    std::string_view name = file_name(p);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

}  // namespace tolv::winpath
