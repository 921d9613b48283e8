#pragma once
// What the page may reach outside its own assets: local files through the
// asset protocol, and addresses and paths handed to the desktop's opener.
// Paths are Windows path text; names compare ignoring case.
#include <optional>
#include <string>
#include <string_view>

#include "host/host.hpp"
#include "util/result.hpp"

namespace tolv::shell {

// The folders the scope variables stand for at this moment.
struct ScopeRoots {
    std::optional<std::string> localdata;  // $LOCALDATA: %LOCALAPPDATA%
    std::optional<std::string> video;      // $VIDEO
    std::optional<std::string> picture;    // $PICTURE
};

ScopeRoots scope_roots(host::Host& host);

// Glob over paths: "**" crosses separators, "*" stays within one name;
// '\' and '/' are the same separator; letters compare ignoring case.
bool path_glob_match(std::string_view pattern, std::string_view path);

// Glob over whole address text: "*" matches any run of characters.
bool url_glob_match(std::string_view pattern, std::string_view text);

// A local file the asset protocol may serve.
bool asset_scope_allows(const ScopeRoots& roots, std::string_view path);

// open_url: "Not allowed to open url {url}" outside the URL scope.
Result<void> check_open_url(std::string_view url);

// The locations that admit a path for open_path, worked out at call time.
struct PathScope {
    std::optional<std::string> installer;    // FiveM.exe in the install folder
    std::optional<std::string> fivem_dir;    // FiveM's data folder
    std::optional<std::string> crashes_dir;  // its crashes folder
    ScopeRoots roots;                        // capture files under the asset scope
};

// open_path: "Not allowed to open path {path}" outside the path scope.
Result<void> check_open_path(const PathScope& scope, std::string_view path);

}  // namespace tolv::shell
