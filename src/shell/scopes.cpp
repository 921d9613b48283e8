/*
 * Decides what the page may reach outside its assets. Path globs compare folded Windows path text;
 * URL globs compare raw text. A scope pattern with a $LOCALDATA, $VIDEO or $PICTURE prefix has
 * that prefix replaced by the folder the host reports. asset_scope_allows tries each configured
 * pattern after expansion. check_open_path admits exact matches with three configured locations,
 * or capture files inside the asset scope.
 */
#include "shell/scopes.hpp"

#include "tolv_config.hpp"
#include "util/text.hpp"
#include "util/winpath.hpp"

namespace tolv::shell {

namespace {

// Read as Win32 reads it, names folded as NTFS compares them, forward
// slashes: the form both sides of a path comparison take.
std::string fold_path(std::string_view p) {
    std::string n = winpath::name_key(p);
    for (auto& c : n)
        if (c == '\\') c = '/';
    return n;
}

// In path mode a single star can't cross '/'. Pattern "*.mp4" against "x/y.mp4": the star grows
// past x, then reaches '/' and fails. "**.mp4" matches.
bool glob(std::string_view pat, std::string_view s, bool path_mode) {
    // Iterative matcher with back-tracking over the last star.
    std::size_t p = 0, i = 0;
    std::size_t star_p = std::string_view::npos, star_i = 0;
    bool star_deep = false;
    while (i < s.size()) {
        if (p < pat.size() && pat[p] == '*') {
            // A star run is deep when it begins with "**" or when not in path mode. Only the most
            // recent run counts.
            star_deep = !path_mode || (p + 1 < pat.size() && pat[p + 1] == '*');
            while (p < pat.size() && pat[p] == '*') ++p;
            star_p = p;
            star_i = i;
            continue;
        }
        if (p < pat.size() && pat[p] == s[i]) {
            ++p;
            ++i;
            continue;
        }
        // On a mismatch, the last star swallows one more character and matching resumes just after
        // it. A shallow star may not swallow '/'.
        if (star_p != std::string_view::npos && (star_deep || s[star_i] != '/')) {
            ++star_i;
            i = star_i;
            p = star_p;
            continue;
        }
        return false;
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    // Trailing stars match an empty rest, so "a*" matches "a".
    return p == pat.size();
}

std::optional<std::string> expand(std::string_view pattern, const ScopeRoots& roots) {
    struct Var {
        std::string_view name;
        const std::optional<std::string>* value;
    };
    const Var vars[] = {{"$LOCALDATA", &roots.localdata}, {"$VIDEO", &roots.video}, {"$PICTURE", &roots.picture}};
    for (const auto& v : vars) {
        if (pattern.starts_with(v.name)) {
            if (!*v.value || (*v.value)->empty()) return std::nullopt;
            std::string root = **v.value;
            while (!root.empty() && winpath::is_sep(root.back())) root.pop_back();
            return root + std::string(pattern.substr(v.name.size()));
        }
    }
    // Patterns without a variable are used as written.
    return std::string(pattern);
}

bool is_capture_extension(std::string_view path) {
    // Compared in lowercase, so .MP4 equals .mp4; configured extensions must be lowercase to ever
    // match.
    auto ext = text::ascii_lower(winpath::extension(path));
    for (const char* e : config::kCaptureExtensions)
        if (ext == e) return true;
    return false;
}

}  // namespace

ScopeRoots scope_roots(host::Host& host) {
    ScopeRoots r;
    r.localdata = host.env("LOCALAPPDATA");
    r.video = host.known_folder(host::KnownFolder::Videos);
    r.picture = host.known_folder(host::KnownFolder::Pictures);
    return r;
}

bool path_glob_match(std::string_view pattern, std::string_view path) {
    // The pattern is folded like the path, except that its stars must stay.
    std::string pat(pattern);
    for (auto& c : pat)
        if (c == '\\') c = '/';
    pat = text::fold_name(pat);
    return glob(pat, fold_path(path), true);
}

// Compares exact characters, case-sensitive, and every star is deep.
bool url_glob_match(std::string_view pattern, std::string_view text) { return glob(pattern, text, false); }

bool asset_scope_allows(const ScopeRoots& roots, std::string_view path) {
    // Needed because a pattern such as "**" would match the empty string.
    if (path.empty()) return false;
    for (const char* pattern : config::kAssetScope) {
        auto expanded = expand(pattern, roots);
        if (expanded && path_glob_match(*expanded, path)) return true;
    }
    return false;
}

Result<void> check_open_url(std::string_view url) {
    for (const char* pattern : config::kUrlScope)
        if (url_glob_match(pattern, url)) return {};
    return fail("Not allowed to open url " + std::string(url));
}

Result<void> check_open_path(const PathScope& scope, std::string_view path) {
    if (!path.empty()) {
        auto p = fold_path(path);
        for (const auto* loc : {&scope.installer, &scope.fivem_dir, &scope.crashes_dir}) {
            // Each location admits only its own exact path after folding, not files beneath it.
            // Unset or empty locations are skipped.
            if (*loc && !(*loc)->empty() && fold_path(**loc) == p) return {};
        }
        // The extension and the asset scope must both pass.
        if (is_capture_extension(path) && asset_scope_allows(scope.roots, path)) return {};
    }
    // An empty path always ends here.
    return fail("Not allowed to open path " + std::string(path));
}

}  // namespace tolv::shell
