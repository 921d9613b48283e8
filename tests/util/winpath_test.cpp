/*
 * Table-driven tests for the Windows path helpers in tolv::winpath, each case printing its inputs
 * on failure. They fix the rules for joining and trimming around both slash kinds, the lexical
 * parent, file name, component and extension splitting, dot resolution in normalize, and
 * is_within, which compares whole components without regard to case and drops a trailing dot but
 * not a trailing space.
 */
#include <gtest/gtest.h>

#include "util/winpath.hpp"

namespace tolv::winpath {
namespace {

// A separator is added only when base is non-empty and does not already end in a slash of either
// kind; a bare drive "C:" still gets one, and a doubled trailing backslash is kept as it is.
TEST(WinPath, JoinAddsABackslashOnlyWhenNeeded) {
    struct Case {
        const char* base;
        const char* part;
        const char* want;
    } cases[] = {
        {"C:\\Users", "player", "C:\\Users\\player"},
        {"C:\\Users\\", "player", "C:\\Users\\player"},
        {"C:/Steam/", "steamapps", "C:/Steam/steamapps"},
        {"c:/steam", "steamapps", "c:/steam\\steamapps"},
        {"", "FiveM.exe", "FiveM.exe"},
        {"C:", "x", "C:\\x"},
        {"D:\\FiveM\\\\", "FiveM.exe", "D:\\FiveM\\\\FiveM.exe"},
    };
    for (const auto& c : cases) EXPECT_EQ(join(c.base, c.part), c.want) << c.base << " + " << c.part;
    // join_all folds from the left: "C:\a" + "b" gives "C:\a\b", then "c.txt" is joined to that.
    EXPECT_EQ(join_all("C:\\a", "b", "c.txt"), "C:\\a\\b\\c.txt");
}

// Only backslashes are stripped, so a trailing forward slash survives and a path made only of
// backslashes becomes empty.
TEST(WinPath, TrailingBackslashTrimLeavesSlashes) {
    EXPECT_EQ(trim_trailing_backslashes("C:\\Games\\FiveM.app\\\\\\"), "C:\\Games\\FiveM.app");
    EXPECT_EQ(trim_trailing_backslashes("C:/Games/"), "C:/Games/");
    EXPECT_EQ(trim_trailing_backslashes("\\\\"), "");
}

// Empty input, a drive root and a UNC share root have no parent (std::nullopt), while a bare
// relative name has the empty string as its parent; repeated separators count as one.
TEST(WinPath, ParentByWindowsRules) {
    struct Case {
        const char* path;
        std::optional<std::string> parent;
    } cases[] = {
        {"C:\\a\\b", "C:\\a"},
        {"C:\\a\\b\\", "C:\\a"},
        {"C:\\a", "C:\\"},
        {"C:\\", std::nullopt},
        {"C:", std::nullopt},
        {"C:/x/y", "C:/x"},
        {"C:\\a\\\\b", "C:\\a"},
        {"a", ""},
        {"a\\b", "a"},
        {"", std::nullopt},
        {"\\\\server\\share\\dir", "\\\\server\\share\\"},
        {"\\\\server\\share\\", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parent(c.path), c.parent) << c.path;
}

// file_name skips trailing separators and "." but gives empty after "..", and components drops "."
// and empty pieces while keeping ".."; a leading dot alone makes no extension.
TEST(WinPath, FileNameAndComponents) {
    EXPECT_EQ(file_name("C:\\X\\FiveM.app\\"), "FiveM.app");
    EXPECT_EQ(file_name("C:\\"), "");
    EXPECT_EQ(file_name("C:\\a\\.."), "");
    EXPECT_EQ(file_name("C:\\a\\.\\"), "a");
    EXPECT_EQ(file_name("C:\\a\\./."), "a");
    EXPECT_EQ(components("C:\\a\\.\\b\\\\c\\"), (std::vector<std::string_view>{"a", "b", "c"}));
    EXPECT_EQ(components("C:/a/../b"), (std::vector<std::string_view>{"a", "..", "b"}));
    EXPECT_EQ(extension("C:\\m\\pack.ZIP"), "ZIP");
    EXPECT_EQ(extension("C:\\m\\.hidden"), "");
    EXPECT_EQ(extension("C:\\m.d\\file"), "");
}

TEST(WinPath, NormalizeResolvesDotsLexically) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
        {"C:/a/b/../../..", "C:\\"},  // never above the root
        {"C:\\a\\\\b\\", "C:\\a\\b"},
        {"..\\a\\..\\..\\b", "..\\..\\b"},
        {"a\\..", ""},
    };
    // In "..\a\..\..\b" the "a" cancels the next "..", which leaves two leading ".." that a
    // relative path keeps.
    for (const auto& c : cases) EXPECT_EQ(normalize(c.in), c.want) << c.in;
}

// Only whole components match, so "FiveM.apps" is not inside "FiveM.app", and a child that climbs
// out with ".." is not inside either.
TEST(WinPath, WithinComparesWholeComponentsAsWindowsReadsThem) {
    struct Case {
        const char* base;
        const char* child;
        bool within;
    } cases[] = {
        {"C:\\FiveM.app", "c:\\fivem.APP\\mods\\x.rpf", true},
        {"C:\\FiveM.app\\", "C:\\FiveM.app", true},
        {"C:\\FiveM.app", "C:\\FiveM.apps\\x", false},
        {"C:\\FiveM.app", "C:\\FiveM.app\\..\\x", false},
        {"C:\\FiveM.app", "C:\\FiveM.app.\\mods", true},          // one dot goes before a separator
        {"C:\\FiveM.app", "C:\\FiveM.app \\mods", false},         // a space stays
        {"C:\\Ca\xCF\x83" "a", "C:\\CA\xCF\x82" "A\\x", true},       // σ and ς are one letter to NTFS
        {"C:\\Pa\xE2\x84\xAA", "C:\\pak\\x", false},           // the Kelvin sign is not k
        {"C:\\a", "C:\\a\\...\\..\\..\\x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_within(c.base, c.child), c.within) << c.base << " / " << c.child;
}

}  // namespace
}  // namespace tolv::winpath
