#include "host/walk.hpp"

#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "util/winpath.hpp"

namespace tolv::host {
namespace {

struct IdHash {
    std::size_t operator()(const FileId& id) const noexcept {
        return std::hash<std::uint64_t>{}(id.index * 0x9E3779B97F4A7C15ull ^ id.volume);
    }
};

struct Frame {
    std::string dir;
    std::vector<DirEntry> entries;
    std::size_t next = 0;
    std::size_t depth = 0;  // of its entries
};

}  // namespace

WalkEnd walk_folder(Host& host, std::string_view root, const WalkBounds& bounds,
                    const std::function<WalkStep(const WalkEntry&)>& visit) {
    // Folders entered, by what they are rather than by path: a link back to
    // one is then seen for what it is.
    std::unordered_set<FileId, IdHash> entered;
    if (auto m = host.metadata(root); m && m->id) entered.insert(*m->id);
    // An explicit stack: a deep tree must not exhaust the thread's stack.
    std::vector<Frame> stack;
    if (auto listed = host.list_dir(root)) stack.push_back({std::string(root), std::move(*listed), 0, 0});
    std::uint64_t met = 0;
    bool too_deep = false;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.entries.size()) {
            stack.pop_back();
            continue;
        }
        const std::size_t depth = f.depth;
        const DirEntry& e = f.entries[f.next++];
        if (++met > bounds.max_entries) return WalkEnd::TooMany;
        std::string path = winpath::join(f.dir, e.name);
        bool is_dir = e.meta.is_dir;
        std::optional<FileId> id = e.meta.id;
        if (e.meta.is_link && e.name_valid) {
            // What the link leads to decides.
            auto target = host.metadata(path);
            is_dir = target && target->is_dir;
            id = target ? target->id : std::nullopt;
        }
        const WalkStep step = visit(WalkEntry{path, e, is_dir, depth});
        if (step == WalkStep::Stop) return WalkEnd::Stopped;
        if (!is_dir || step == WalkStep::Skip || !e.name_valid) continue;
        if (e.meta.is_link && !bounds.follow_links) continue;
        if (depth + 1 > bounds.max_depth) {
            too_deep = true;
            continue;
        }
        if (!id)
            if (auto m = host.metadata(path)) id = m->id;  // listings that do not tell (Windows)
        if (id && !entered.insert(*id).second) continue;
        auto listed = host.list_dir(path);
        if (!listed) continue;
        // `f` and `e` are not used past this point: the stack may move.
        stack.push_back({std::move(path), std::move(*listed), 0, depth + 1});
    }
    return too_deep ? WalkEnd::TooDeep : WalkEnd::Done;
}

}  // namespace tolv::host
