#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "host/walk.hpp"
#include "support/temp_root.hpp"

namespace fs = std::filesystem;
using namespace tolv;

namespace {

// Every entry a walk meets, as its path below the root, folders marked with
// a trailing "\"; what the walk ended with.
struct Seen {
    std::vector<std::string> paths;
    host::WalkEnd end;
};

Seen walk(host::Host& h, const std::string& root, const host::WalkBounds& bounds = {}) {
    Seen s;
    s.end = host::walk_folder(h, root, bounds, [&](const host::WalkEntry& e) {
        s.paths.push_back(e.path.substr(root.size() + 1) + (e.is_dir ? "\\" : ""));
        return host::WalkStep::Go;
    });
    return s;
}

using Paths = std::vector<std::string>;

// Links to folders are entered once each and never into a folder already
// on the walk, whatever shape the links make; the walk ends with a count of
// entries that does not grow with the number of links.
TEST(FolderWalk, EveryFolderIsEnteredOnce) {
    struct Case {
        const char* what;
        std::function<void(test::TempRoot&)> make;  // below C:\w, which holds a.txt
        host::WalkBounds bounds;
        Paths seen;
        host::WalkEnd end;
    };
    auto link = [](test::TempRoot& t, const char* target, const char* at) {
        fs::create_directory_symlink(target, t.native(at));
    };
    const std::vector<Case> cases = {
        {"two links to the folder itself",
         [&](auto& t) {
             link(t, ".", "C:\\w\\l1");
             link(t, ".", "C:\\w\\l2");
         },
         {}, {"a.txt", "l1\\", "l2\\"}, host::WalkEnd::Done},
        {"a link to a parent, deep down",
         [&](auto& t) {
             t.write("C:\\w\\s\\t\\b.txt", "b");
             link(t, "../..", "C:\\w\\s\\t\\up");
         },
         {}, {"a.txt", "s\\", "s\\t\\", "s\\t\\b.txt", "s\\t\\up\\"}, host::WalkEnd::Done},
        {"two links to one outside folder, and a link in it to the other",
         [&](auto& t) {
             t.write("C:\\out\\c.txt", "c");
             link(t, t.native("C:\\out").c_str(), "C:\\w\\x1");
             link(t, t.native("C:\\out").c_str(), "C:\\w\\x2");
             link(t, t.native("C:\\w").c_str(), "C:\\out\\back");
         },
         {}, {"a.txt", "x1\\", "x1\\back\\", "x1\\c.txt", "x2\\"}, host::WalkEnd::Done},
        {"a link to a folder the walk has not met yet is entered there, the folder itself is not entered again",
         [&](auto& t) {
             t.write("C:\\w\\z\\d.txt", "d");
             link(t, "z", "C:\\w\\m");
         },
         {}, {"a.txt", "m\\", "m\\d.txt", "z\\"}, host::WalkEnd::Done},
        {"links not followed",
         [&](auto& t) {
             t.write("C:\\out\\c.txt", "c");
             link(t, t.native("C:\\out").c_str(), "C:\\w\\x1");
         },
         {.follow_links = false}, {"a.txt", "x1\\"}, host::WalkEnd::Done},
        {"the depth bound",
         [&](auto& t) { t.write("C:\\w\\s\\t\\b.txt", "b"); },
         {.max_depth = 1}, {"a.txt", "s\\", "s\\t\\"}, host::WalkEnd::TooDeep},
        {"the entry bound",
         [&](auto& t) { t.write("C:\\w\\s\\b.txt", "b"); },
         {.max_entries = 2}, {"a.txt", "s\\"}, host::WalkEnd::TooMany},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempRoot t;
        t.write("C:\\w\\a.txt", "a");
        c.make(t);
        auto s = walk(t.host(), "C:\\w", c.bounds);
        EXPECT_EQ(s.paths, c.seen);
        EXPECT_EQ(s.end, c.end);
    }
}

// A wide lattice of links, two to each next level: a walk that followed
// every link would meet 2^40 folders.
TEST(FolderWalk, LinkLatticeEndsAtOncePerFolder) {
    test::TempRoot t;
    for (int i = 0; i < 40; ++i) {
        const std::string dir = "C:\\w\\f" + std::to_string(i);
        t.write(dir + "\\x.txt", "x");
        for (const char* name : {"\\p", "\\q"})
            fs::create_directory_symlink(t.native("C:\\w\\f" + std::to_string(i + 1)), t.native(dir + name));
    }
    t.mkdir("C:\\w\\f40");
    auto s = walk(t.host(), "C:\\w");
    EXPECT_EQ(s.end, host::WalkEnd::Done);
    // The root's 41 folders, and three entries in each of the 40 that hold any.
    EXPECT_EQ(s.paths.size(), 41u + 40 * 3);
    EXPECT_EQ(std::count_if(s.paths.begin(), s.paths.end(), [](const std::string& p) { return p.ends_with("x.txt"); }),
              40);
}

// Names no path reaches (no valid text, or a Linux name holding a
// backslash, which every path takes for a separator) come to the walk
// escaped and flagged, each apart from every other and from the file a path
// spelled with them would reach; a folder so named is not entered. The same
// in a drive's folder and in one outside the drives, walked in host form.
TEST(FolderWalk, NamesNoPathReachesStayApart) {
    test::TempRoot t;
    test::TempDir d;
    t.mkdir("C:\\w");
    const std::pair<std::string, fs::path> roots[] = {{"C:\\w", t.native("C:\\w")}, {d.path().string(), d.path()}};
    for (const auto& [root, w] : roots) {
        SCOPED_TRACE(root);
        std::ofstream(w / "ok.txt") << "ok";
        std::ofstream(w / "a\xFF.txt") << "1";
        std::ofstream(w / "a\xFE.txt") << "2";
        std::ofstream(w / "a\xEF\xBF\xBD.txt") << "3";  // U+FFFD itself: a valid name
        fs::create_directories(w / "d\xC0" / "inner");
        fs::create_directories(w / "b");
        std::ofstream(w / "b" / "c.txt") << "reached by b\\c.txt";
        std::ofstream(w / "b\\c.txt") << "one Linux name";
        fs::create_directories(w / "e\\f" / "inner");
        std::vector<std::pair<std::string, bool>> seen;  // path below the root, valid
        host::walk_folder(t.host(), root, {}, [&](const host::WalkEntry& e) {
            seen.emplace_back(e.path.substr(root.size() + 1) + (e.is_dir ? "\\" : ""), e.entry.name_valid);
            return host::WalkStep::Go;
        });
        const std::vector<std::pair<std::string, bool>> expected = {
            {"a\\xfe.txt", false}, {"a\\xff.txt", false}, {"a\xEF\xBF\xBD.txt", true},
            {"b\\", true},         {"b\\c.txt", true},    {"b\\x5cc.txt", false},
            {"d\\xc0\\", false}, {"e\\x5cf\\", false}, {"ok.txt", true}};
        EXPECT_EQ(seen, expected);
    }
}

}  // namespace
