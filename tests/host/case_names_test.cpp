// Names that ignore case on the emulated machine: found through the
// per-folder index, and still right when folders change behind its back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "host/emulated/case_index.hpp"
#include "support/temp_root.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;
using tolv::host::emu::CaseIndex;

namespace {

void touch(const fs::path& p, const std::string& bytes = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
}

}  // namespace

// A file written under another case replaces the one that is there; a new
// name keeps the spelling it was given.
TEST(CaseBlindNames, AnExistingFileInAnotherCaseIsReplacedNotDuplicated) {
    tolv::test::TempRoot t;
    auto& h = t.host();
    t.write("C:\\Games\\Mods\\Pack.RPF", "old");
    ASSERT_TRUE(h.write_file("C:\\GAMES\\mods\\pack.rpf", "new"));
    ASSERT_TRUE(h.copy_file("C:\\games\\MODS\\PACK.rpf", "C:\\Games\\Mods\\Copy.rpf"));
    ASSERT_TRUE(h.write_file("C:\\games\\mods\\COPY.RPF", "copy 2"));
    ASSERT_TRUE(h.write_file("C:\\games\\mods\\Fresh.rpf", "fresh"));
    EXPECT_EQ(names_in(t.native("C:\\Games\\Mods")), (std::vector<std::string>{"Copy.rpf", "Fresh.rpf", "Pack.RPF"}));
    EXPECT_EQ(t.read("C:\\Games\\Mods\\Pack.RPF"), "new");
    EXPECT_EQ(t.read("C:\\Games\\Mods\\Copy.rpf"), "copy 2");
    // A rename onto another spelling of an existing name replaces it.
    ASSERT_TRUE(h.rename("C:\\Games\\Mods\\Fresh.rpf", "C:\\GAMES\\MODS\\pack.RPF"));
    EXPECT_EQ(names_in(t.native("C:\\Games\\Mods")), (std::vector<std::string>{"Copy.rpf", "Pack.RPF"}));
    EXPECT_EQ(t.read("C:\\Games\\Mods\\Pack.RPF"), "fresh");
    // Folders too: one folder, whatever the case it is made with.
    ASSERT_TRUE(h.create_dirs("C:\\games\\MODS\\Sub\\Deep"));
    ASSERT_TRUE(h.create_dirs("C:\\GAMES\\mods\\SUB\\deep\\More"));
    EXPECT_EQ(names_in(t.native("C:\\Games\\Mods\\Sub")), (std::vector<std::string>{"Deep"}));
    EXPECT_TRUE(fs::is_directory(t.native("C:\\Games\\Mods\\Sub\\Deep\\More")));
}

// Which spellings match: ASCII letters by ASCII case, other letters by the
// full lower-case mapping; exact spellings first.
TEST(CaseBlindNames, WhatMatches) {
    struct Case {
        const char* on_disk;
        const char* asked;
        bool found;
    };
    const std::vector<Case> cases = {
        {"Readme.TXT", "readme.txt", true},
        {"Canción.txt", "CANCIÓN.TXT", true},
        {"ÅNGSTRÖM", "ångström", true},
        {"\u212A.txt", "k.txt", false},  // the Kelvin sign is not an ASCII K
        {"readme.txt", "read me.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.on_disk);
        tolv::test::TempRoot t;
        t.write(std::string("C:\\d\\") + c.on_disk, "here");
        auto r = t.host().read_file(std::string("C:\\d\\") + c.asked);
        EXPECT_EQ(r.has_value(), c.found);
    }
    // Two spellings present: the exact one wins.
    tolv::test::TempRoot t;
    touch(t.root() / "c/d/Name.txt", "upper");
    touch(t.root() / "c/d/name.txt", "lower");
    EXPECT_EQ(t.host().read_file("C:\\d\\name.txt").value(), "lower");
    EXPECT_EQ(t.host().read_file("C:\\d\\Name.txt").value(), "upper");
}

// Changes made with the host's back turned: created, renamed, deleted and
// replaced folders and files are all seen at the next lookup.
TEST(CaseBlindNames, ChangesBehindTheHostsBackAreSeen) {
    tolv::test::TempRoot t;
    auto& h = t.host();
    const fs::path dir = t.root() / "c/Data";
    fs::create_directories(dir);
    // Searching builds the folder's index (nothing of that case is there).
    EXPECT_FALSE(h.exists("C:\\DATA\\SUB\\f.txt"));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(h.write_file("C:\\data\\file" + std::to_string(i) + ".txt", "x"));

    touch(dir / "Sub/f.txt", "created behind");
    EXPECT_EQ(h.read_file("C:\\DATA\\SUB\\F.TXT").value(), "created behind");

    fs::rename(dir / "Sub", dir / "Renamed");
    EXPECT_FALSE(h.exists("C:\\data\\sub"));
    EXPECT_EQ(h.read_file("C:\\data\\RENAMED\\f.txt").value(), "created behind");
    // Written under the old name, a new folder is made; the renamed one stays.
    ASSERT_TRUE(h.create_dirs("C:\\data\\SUB"));
    EXPECT_TRUE(fs::is_directory(dir / "SUB"));

    fs::remove(dir / "file7.txt");
    touch(dir / "FILE7.TXT", "other case");
    ASSERT_TRUE(h.write_file("C:\\data\\file7.txt", "replaced"));
    EXPECT_FALSE(fs::exists(dir / "file7.txt"));
    EXPECT_EQ(t.read("C:\\Data\\FILE7.TXT"), "replaced");

    // The whole folder swapped for another of a different case.
    fs::remove_all(dir);
    touch(t.root() / "c/DATA/Inner/g.txt", "new tree");
    EXPECT_EQ(h.read_file("C:\\data\\inner\\G.txt").value(), "new tree");
    EXPECT_FALSE(h.exists("C:\\data\\file1.txt"));
}

// A child process forked from the host's (as the power-cut tests do) makes
// its own changes; the parent sees them afterwards, and the child sees the
// parent's earlier ones.
TEST(CaseBlindNames, AForkedChildAndItsParentSeeEachOthersChanges) {
    tolv::test::TempRoot t;
    auto& h = t.host();
    t.mkdir("C:\\Shared");
    EXPECT_FALSE(h.exists("C:\\shared\\child.txt"));  // index built in the parent
    ASSERT_TRUE(h.write_file("C:\\shared\\Parent.txt", "p"));
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool saw = h.read_file("C:\\SHARED\\parent.TXT").has_value();
        const bool wrote = h.write_file("C:\\shared\\Child.txt", "c").has_value();
        const bool saw_own = h.read_file("C:\\SHARED\\child.TXT").has_value();
        ::_exit(saw && wrote && saw_own ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child's lookups took none of the parent's news away.
    EXPECT_EQ(h.read_file("C:\\SHARED\\CHILD.TXT").value(), "c");
    EXPECT_EQ(h.read_file("C:\\shared\\PARENT.txt").value(), "p");
    ASSERT_TRUE(h.write_file("C:\\shared\\child.txt", "parent's"));
    EXPECT_EQ(names_in(t.native("C:\\Shared")), (std::vector<std::string>{"Child.txt", "Parent.txt"}));
}

// The index itself: one per folder searched, by the folder's identity, and
// never more than its bound.
TEST(CaseBlindNames, IndexFollowsTheFolderNotItsPath) {
    const fs::path base = fs::temp_directory_path() / ("tolv-case-index-" + std::to_string(::getpid()));
    fs::remove_all(base);
    touch(base / "a/Name.txt");
    CaseIndex idx(16);
    EXPECT_EQ(idx.find(base / "a", stat_of(base / "a"), "NAME.TXT"), "Name.txt");
    EXPECT_EQ(idx.folders(), 1u);
    // The folder moves and another takes its path: each answers for itself.
    fs::rename(base / "a", base / "moved");
    touch(base / "a/Other.txt");
    EXPECT_EQ(idx.find(base / "a", stat_of(base / "a"), "name.txt"), std::nullopt);
    EXPECT_EQ(idx.find(base / "a", stat_of(base / "a"), "OTHER.txt"), "Other.txt");
    EXPECT_EQ(idx.find(base / "moved", stat_of(base / "moved"), "name.TXT"), "Name.txt");

    for (std::size_t i = 0; i < 40; ++i) {
        const fs::path d = base / ("d" + std::to_string(i));
        touch(d / "F.txt");
        ASSERT_EQ(idx.find(d, stat_of(d), "f.TXT"), "F.txt");
    }
    EXPECT_LE(idx.folders(), 16u);
    // An evicted folder is read again when next searched, changes made
    // meanwhile included.
    touch(base / "d0/Late.txt");
    EXPECT_EQ(idx.find(base / "d0", stat_of(base / "d0"), "F.TXT"), "F.txt");
    EXPECT_EQ(idx.find(base / "d0", stat_of(base / "d0"), "LATE.txt"), "Late.txt");
    fs::remove_all(base);
}

namespace {

// Whether a Windows path under the root names something, decided by listing
// each folder afresh: what a lookup through the host must answer.
bool exists_by_listing(const fs::path& root, const std::vector<std::string>& parts) {
    std::string at = (root / "c").string();
    for (const auto& p : parts) {
        auto found = tolv::host::emu::scan_for(at, p);
        if (!found) return false;
        at += "/" + *found;
    }
    return true;
}

std::string upper_ascii(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

std::string win_of(const std::vector<std::string>& parts) {
    std::string out = "C:";
    for (const auto& p : parts) out += "\\" + p;
    return out;
}

void exchange(const fs::path& a, const fs::path& b) {
    ASSERT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0) << a << " <-> " << b;
}

// Runs `steps` in a child process and waits for it.
void in_child(const std::function<void()>& steps) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        steps();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

// Names swapped, replaced or made by another program while the host's index
// knows the folder: every lookup answers what a fresh listing would, found
// and not found alike, and a write through another spelling of a present
// name replaces it instead of making a second one.
TEST(CaseBlindNames, ExchangesAndRenamesByOthersKeepEveryName) {
    struct Case {
        const char* what;
        std::vector<const char*> files;  // made before, relative to C:
        std::vector<const char*> taught;  // looked up before the change (as written)
        std::function<void(const fs::path& c)> change;  // by the other program, on C:'s folder
        std::vector<const char*> probes;  // looked up after, in upper and lower case
    };
    const std::vector<Case> cases = {
        {"two names exchanged in one folder", {"D/alpha", "D/Beta"}, {"D/ALPHA", "D/BETA"},
         [](const fs::path& c) { exchange(c / "D/alpha", c / "D/Beta"); }, {"D/alpha", "D/beta", "D/gamma"}},
        {"names exchanged across folders by another process", {"D/alpha", "E/omega"}, {"D/ALPHA", "E/OMEGA"},
         [](const fs::path& c) { in_child([&] { exchange(c / "D/alpha", c / "E/omega"); }); },
         {"D/alpha", "E/omega"}},
        {"a folder exchanged with a file", {"D/Sub/inner.txt", "D/plain.txt"}, {"D/SUB/INNER.TXT", "D/PLAIN.TXT"},
         [](const fs::path& c) { exchange(c / "D/Sub", c / "D/plain.txt"); },
         {"D/sub", "D/plain.txt/inner.txt", "D/sub/inner.txt"}},
        {"not found, then made by another process", {"D/alpha"}, {"D/NEW.TXT", "D/ALPHA"},
         [](const fs::path& c) {
             in_child([&] {
                 touch(c / "D/New.txt");
                 exchange(c / "D/New.txt", c / "D/alpha");
             });
         },
         {"D/new.txt", "D/alpha"}},
        {"a name renamed over another", {"D/alpha", "D/Beta"}, {"D/ALPHA", "D/BETA"},
         [](const fs::path& c) { fs::rename(c / "D/alpha", c / "D/Beta"); }, {"D/alpha", "D/beta"}},
        {"two spellings of one name exchanged", {"D/x", "D/X"}, {"D/x", "D/X"},
         [](const fs::path& c) { exchange(c / "D/x", c / "D/X"); }, {"D/x"}},
    };
    auto parts_of = [](std::string rel) {
        std::vector<std::string> out;
        for (std::size_t at = 0; at <= rel.size();) {
            const std::size_t slash = std::min(rel.find('/', at), rel.size());
            out.push_back(rel.substr(at, slash - at));
            at = slash + 1;
        }
        return out;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tolv::test::TempRoot t;
        auto& h = t.host();
        const fs::path drive = t.root() / "c";
        for (const auto* f : c.files) touch(drive / f, f);
        for (const auto* n : c.taught) (void)h.exists(win_of(parts_of(n)));
        c.change(drive);
        for (const auto* p : c.probes) {
            for (bool upper : {true, false}) {
                auto parts = parts_of(p);
                const bool want = exists_by_listing(t.root(), parts);
                for (auto& s : parts) s = upper ? upper_ascii(s) : tolv::text::ascii_lower(s);
                EXPECT_EQ(h.exists(win_of(parts)), want) << win_of(parts);
            }
        }
        // Writing every present file through its upper-case spelling makes
        // no new name anywhere.
        std::vector<fs::path> before;
        for (const auto& e : fs::recursive_directory_iterator(drive)) before.push_back(e.path());
        for (const auto* p : c.probes) {
            auto parts = parts_of(p);
            if (!exists_by_listing(t.root(), parts)) continue;
            for (auto& s : parts) s = upper_ascii(s);
            auto meta = h.metadata(win_of(parts));
            if (meta && meta->is_file) {
                EXPECT_TRUE(h.write_file(win_of(parts), "rewritten")) << win_of(parts);
            }
        }
        std::vector<fs::path> after;
        for (const auto& e : fs::recursive_directory_iterator(drive)) after.push_back(e.path());
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, before);
    }
}

// A long mixed run of creates, deletes, renames and exchanges by another
// program in two folders, with names that differ only in case among them;
// after each change, lookups in other spellings agree with a fresh listing.
TEST(CaseBlindNames, AnyRunOfChangesByOthersLeavesLookupsRight) {
    tolv::test::TempRoot t;
    auto& h = t.host();
    const std::vector<std::string> dirs = {"One", "Two"};
    const std::vector<std::string> names = {"a", "A", "b", "Bb", "bB", "c.txt", "C.TXT", "d"};
    for (const auto& d : dirs) fs::create_directories(t.root() / "c" / d);
    std::mt19937 rng(20261216);
    auto pick = [&](const auto& v) { return v[rng() % v.size()]; };
    auto any_path = [&] { return t.root() / "c" / pick(dirs) / pick(names); };
    auto respell = [&](std::string s) {
        for (auto& ch : s)
            if (rng() % 2) ch = static_cast<char>(std::isupper(static_cast<unsigned char>(ch)) ? std::tolower(ch) : std::toupper(ch));
        return s;
    };
    for (int step = 0; step < 1500; ++step) {
        const fs::path a = any_path(), b = any_path();
        std::error_code ec;
        switch (rng() % 4) {
            case 0: touch(a); break;
            case 1: fs::remove(a, ec); break;
            case 2: fs::rename(a, b, ec); break;
            case 3: (void)::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE); break;
        }
        for (int probe = 0; probe < 3; ++probe) {
            const std::vector<std::string> parts = {pick(dirs), pick(names)};
            const bool want = exists_by_listing(t.root(), parts);
            const std::vector<std::string> asked = {respell(parts[0]), respell(parts[1])};
            ASSERT_EQ(h.exists(win_of(asked)), want) << "step " << step << ": " << win_of(asked);
        }
    }
}

// Making folders and files is one case-blind step per folder: workers that
// make the same names in their own spellings at the same moment (a barrier
// before each name), as threads of one process or as separate processes,
// leave one entry per name.
TEST(CaseBlindNames, ConcurrentMakersLeaveOneEntryPerName) {
    constexpr int kWorkers = 4;
    constexpr int kNames = 100;
    auto spell = [](int worker, std::string s) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            const bool up = worker == 1 || (worker == 2 && i == 0) || (worker == 3 && i % 2 == 1);
            s[i] = static_cast<char>(up ? std::toupper(static_cast<unsigned char>(s[i])) : s[i]);
        }
        return s;
    };
    // A barrier the workers share, threads or processes alike.
    auto* meet = static_cast<pthread_barrier_t*>(
        ::mmap(nullptr, sizeof(pthread_barrier_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(meet, MAP_FAILED);
    // Every worker's whole share; true when each step succeeded.
    auto work = [&](tolv::host::EmulatedHost& h, int w) {
        bool ok = true;
        for (int i = 0; i < kNames; ++i) {
            const std::string n = std::to_string(i);
            ::pthread_barrier_wait(meet);
            ok = h.create_dirs("C:\\race\\" + spell(w, "folder" + n) + "\\" + spell(w, "inner")).has_value() && ok;
            ok = h.write_file("C:\\race\\" + spell(w, "file" + n + ".txt"), "w").has_value() && ok;
        }
        return ok;
    };
    struct Mode {
        const char* what;
        bool processes;
    };
    for (const Mode mode : {Mode{"threads", false}, Mode{"processes", true}}) {
        SCOPED_TRACE(mode.what);
        pthread_barrierattr_t attr;
        ::pthread_barrierattr_init(&attr);
        ::pthread_barrierattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        ASSERT_EQ(::pthread_barrier_init(meet, &attr, kWorkers), 0);
        ::pthread_barrierattr_destroy(&attr);
        tolv::test::TempRoot t;
        auto& h = t.host();
        t.mkdir("C:\\Race");
        EXPECT_FALSE(h.exists("C:\\race\\none"));  // the index knows the folder before the race
        // A name made there before the race: whatever the host keeps of the
        // folder from it is inherited by forked workers.
        ASSERT_TRUE(h.write_file("C:\\race\\Before.txt", "b"));
        if (mode.processes) {
            std::vector<pid_t> kids;
            for (int w = 0; w < kWorkers; ++w) {
                const pid_t pid = ::fork();
                if (pid == 0) ::_exit(work(h, w) ? 0 : 1);
                kids.push_back(pid);
            }
            for (pid_t pid : kids) {
                int status = 0;
                ASSERT_EQ(::waitpid(pid, &status, 0), pid);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            }
        } else {
            std::vector<std::jthread> pool;
            std::atomic<int> failed{0};
            for (int w = 0; w < kWorkers; ++w)
                pool.emplace_back([&, w] {
                    if (!work(h, w)) ++failed;
                });
            pool.clear();
            EXPECT_EQ(failed.load(), 0);
        }
        ::pthread_barrier_destroy(meet);
        std::set<std::string> top;
        for (const auto& e : fs::directory_iterator(t.root() / "c/Race")) {
            EXPECT_TRUE(top.insert(tolv::text::ascii_lower(e.path().filename().string())).second) << e.path();
            if (e.is_directory()) {
                EXPECT_EQ(names_in(e.path()).size(), 1u) << e.path();
            }
        }
        EXPECT_EQ(top.size(), std::size_t{2 * kNames + 1});
    }
    ::munmap(meet, sizeof(pthread_barrier_t));
}
