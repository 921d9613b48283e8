#pragma once
// The one walk of a folder tree that every scan shares: depth first, in
// listing order, each folder entered at most once however many links lead
// to it, within bounds of depth and of entries met.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/host.hpp"

namespace tolv::host {

struct WalkBounds {
    // Levels of folders below the root that are opened.
    std::size_t max_depth = 256;
    // Entries met over the whole walk; past this many it stops.
    std::uint64_t max_entries = 10'000'000;
    // Enter links (symbolic links, junctions) that lead to folders. Either
    // way no folder is entered twice in one walk, so links cannot lead it
    // round in a circle or through one folder many times.
    bool follow_links = true;
};

struct WalkEntry {
    std::string path;        // the root joined with the names on the way down
    const DirEntry& entry;   // as the listing gave it
    bool is_dir = false;     // a folder, or a link that leads to one
    std::size_t depth = 0;   // 0 for the root's own entries
};

// Skip: a folder is not entered. Stop: the walk ends here.
enum class WalkStep { Go, Skip, Stop };

// TooDeep: a folder below max_depth was left unopened (the walk went on).
// TooMany: the walk stopped at max_entries.
enum class WalkEnd { Done, Stopped, TooDeep, TooMany };

// Calls `visit` for every entry under `root`. An entry whose name is no
// valid text (DirEntry::name_valid) is passed on, never entered. A folder
// that cannot be listed contributes nothing; a root that cannot be listed
// gives no entry at all.
WalkEnd walk_folder(Host& host, std::string_view root, const WalkBounds& bounds,
                    const std::function<WalkStep(const WalkEntry&)>& visit);

}  // namespace tolv::host
