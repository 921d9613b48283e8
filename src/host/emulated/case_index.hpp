#pragma once
// Case-blind name lookup in real folders at a cost that does not grow with
// the folder. A folder searched once is read whole into an index of its
// names by their case-folded form; inotify then reports every later change
// to it (the host's own creates, renames and deletes as much as anyone
// else's), so N new files in one folder cost O(N) rather than N listings.
// A name moved away may be back in the same instant (an exchange reports
// each of its two names leaving and arriving), so such a name is kept as
// unsure and checked on the disk when next asked for.
// Where inotify cannot watch a folder, each search lists it, as it must.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tolv::host::emu {

class CaseIndex {
public:
    // At most `max_folders` folders are indexed at once; the least recently
    // searched one makes room.
    explicit CaseIndex(std::size_t max_folders = 4096) : max_folders_(max_folders) {}
    ~CaseIndex();
    CaseIndex(const CaseIndex&) = delete;
    CaseIndex& operator=(const CaseIndex&) = delete;

    // The spelling of an entry of folder `dir` (whose stat is `st`) that
    // equals `name` ignoring case as NTFS does (text::fold_name): `name`
    // itself when it is there. None when nothing matches.
    std::optional<std::string> find(const std::string& dir, const struct stat& st, std::string_view name);

    // Folders indexed now (for tests of the bound).
    std::size_t folders();

private:
    struct Folder {
        int wd = -1;
        std::uint64_t used = 0;
        // folded form -> the spellings present, in the order seen
        std::unordered_map<std::string, std::vector<std::string>> names;
        // folded forms whose spellings may be gone
        std::unordered_set<std::string> unsure;
    };
    using Key = std::pair<dev_t, ino_t>;

    bool ready();  // under mu_
    void drain();  // under mu_
    void reset();  // under mu_: forget every folder and watch
    Folder* build(const std::string& dir, Key key);  // under mu_
    void evict_one();  // under mu_
    // Keeps of `key`'s spellings those on the disk in `dir`; under mu_.
    static void confirm(Folder& f, const std::string& dir, const std::string& key);

    const std::size_t max_folders_;
    std::mutex mu_;
    int fd_ = -1;
    pid_t owner_ = 0;  // a forked child must not read its parent's events
    std::uint64_t clock_ = 0;
    std::map<Key, Folder> folders_;
    std::unordered_map<int, Key> by_wd_;
};

// What a lookup compares: the name through NTFS's upper-case table.
std::string fold_name(std::string_view name);

// The same search by listing the folder, without an index.
std::optional<std::string> scan_for(const std::string& dir, std::string_view name);

// Makes entry `name` of folder `dir` with `make`, which gets the path to use
// (the spelling present that equals `name` ignoring case, else `name`) and
// answers 0 or an errno. The search and `make` run under the flock() of
// `dir`, which the threads of one process share while they exclude one
// another per name, so no two makers (threads or processes) can add two
// spellings of one name. On success `made` is the path used.
int make_case_blind(CaseIndex& index, const std::string& dir, std::string_view name,
                    const std::function<int(const std::string& path)>& make, std::string* made = nullptr);

}  // namespace tolv::host::emu
