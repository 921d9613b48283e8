#pragma once
// Mods that already lie on the player's disk: a .zip or .oiv archive, any
// single file, or a folder. Analysed (where would it go) and installed like
// a catalogue mod, with the id "local-" + slug and the version "local".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace tolv::mods {

struct LocalSource {
    std::string name;  // the stem of the chosen path, or "mod"
    std::string root;  // the folder whose files are analysed and installed
    bool is_temp = false;  // root lies in the scratch folder
};

struct LocalModAnalysis {
    std::string name;
    std::string dest;  // "mods", "plugins", "citizen" or "unknown"
    std::string kind;
    std::uint64_t file_count = 0;
    bool known = false;
};

std::string local_scratch_dir(std::string_view app);

// The last component up to its last "." (whole when it has no "." after its
// first character); "mod" when there is none.
std::string file_stem(std::string_view path);

Result<LocalSource> prepare_local_source(host::Host& host, std::string_view path, std::string_view app);
void clear_local_tmp(host::Host& host, std::string_view app);
// (dest, kind) for a list of file paths.
std::pair<std::string, std::string> classify_mod_files(const std::vector<std::string>& files);
std::string mod_slug(std::string_view name);

Result<LocalModAnalysis> analyze_local_mod(host::Host& host, std::string_view path);
Result<std::string> install_local_mod(host::Host& host, std::string_view path,
                                      const std::optional<std::string>& dest_override);

json::Ordered to_json(const LocalModAnalysis& a);

}  // namespace tolv::mods
