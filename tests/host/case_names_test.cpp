// Names that ignore case on the emulated machine: found through the
// per-folder index, and still right when folders change behind its back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/emulated/case_index.hpp"
#include "support/temp_root.hpp"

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
