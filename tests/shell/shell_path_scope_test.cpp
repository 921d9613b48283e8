// The opener's path scope, worked out from the machine at call time.
#include <gtest/gtest.h>

#include "shell/core/path_scope.hpp"
#include "support/temp_root.hpp"

using namespace tolv::shell;

namespace {
// The cases expect the scope to place the local data folder here on TempRoot's machine, so rules
// built from it match these paths.
constexpr const char* kLocal = "C:\\Users\\player\\AppData\\Local";
}

TEST(PathScope, DecisionsOnAMachineWithFiveM) {
    tolv::test::TempRoot t;
    // Creating the folders lets path_scope_now find the data folder and its crashes folder on
    // disk.
    t.mkdir(std::string(kLocal) + "\\FiveM\\FiveM.app\\crashes");
    t.write(std::string(kLocal) + "\\FiveM\\FiveM.app\\CitizenFX.ini", "[Game]\n");
    t.write(std::string(kLocal) + "\\FiveM\\FiveM.exe", "MZ");
    auto scope = path_scope_now(t.host());

    struct Case {
        std::string path;
        bool admitted;
    } cases[] = {
        {std::string(kLocal) + "\\FiveM\\FiveM.exe", true},
        {"c:\\users\\PLAYER\\appdata\\local\\fivem\\fivem.exe", true},
        {"C:/Users/player/AppData/Local/FiveM/FiveM.exe", true},
        {std::string(kLocal) + "\\FiveM\\other.exe", false},
        {std::string(kLocal) + "\\FiveM\\FiveM.app", true},
        {std::string(kLocal) + "\\FiveM\\FiveM.APP\\", true},
        {std::string(kLocal) + "\\FiveM\\FiveM.app\\CitizenFX.ini", false},
        {std::string(kLocal) + "\\FiveM\\FiveM.app\\crashes", true},
        {std::string(kLocal) + "\\FiveM\\FiveM.app\\crashes\\dump.dmp", false},
        {std::string(kLocal) + "\\FiveM", false},
        {"C:\\Users\\player\\Pictures\\a\\b\\c\\shot.PNG", true},
        {"C:\\Users\\player\\Pictures\\notes.txt", false},
        {"C:\\Users\\player\\Videos\\clip.mp4", true},
        {"C:\\Users\\player\\Videos\\tool.exe", false},
        {std::string(kLocal) + "\\Rockstar Games\\GTA V\\videos\\clip.mp4", true},
        {"D:\\Users\\player\\Pictures\\shot.png", false},
        {"C:\\Users\\player\\Pictures\\..\\Desktop\\shot.png", false},
        {"", false},
    };
    // Folders in scope are admitted as themselves, not the files in them; media is admitted by
    // extension at any depth; the installer only by its exact name, ignoring letter case and slash
    // direction; paths with ".." and other drives are refused.
    for (const auto& c : cases) {
        auto r = check_open_path(scope, c.path);
        EXPECT_EQ(r.has_value(), c.admitted) << c.path;
        if (!c.admitted) {
            // The refusal text repeats the path exactly as it was passed.
            EXPECT_EQ(r.error(), "Not allowed to open path " + c.path);
        }
    }
}

TEST(PathScope, DataFolderFoundThroughTheRegistryAndAbsentFolders) {
    tolv::test::TempRoot t;
    t.mkdir("D:\\Games\\FiveM\\FiveM.app");
    // The data folder is taken from this registry value, trailing backslash included, when the
    // value is present.
    t.reg_sz("HKEY_CURRENT_USER\\Software\\CitizenFX\\FiveM", "Last Run Location", "D:\\Games\\FiveM\\FiveM.app\\");
    auto scope = path_scope_now(t.host());
    EXPECT_TRUE(check_open_path(scope, "D:\\Games\\FiveM\\FiveM.app").has_value());
    // The crashes folder is admitted below the registry-found data folder even though it was never
    // created on disk.
    EXPECT_TRUE(check_open_path(scope, "d:\\games\\fivem\\fivem.app\\crashes").has_value());
    EXPECT_FALSE(check_open_path(scope, "D:\\Games\\FiveM\\FiveM.app\\citizen").has_value());

    tolv::test::TempRoot empty;
    // A machine with nothing set yields no data or crashes folder, so those rules admit nothing.
    auto none = path_scope_now(empty.host());
    EXPECT_FALSE(none.fivem_dir.has_value());
    EXPECT_FALSE(none.crashes_dir.has_value());
    EXPECT_FALSE(check_open_path(none, std::string(kLocal) + "\\FiveM\\FiveM.app").has_value());
    // The installer rule needs no folder on disk: it is where the download goes.
    EXPECT_TRUE(check_open_path(none, std::string(kLocal) + "\\FiveM\\FiveM.exe").has_value());
}

TEST(PathScope, NoLocalAppDataMeansNoInstallerRule) {
    tolv::test::TempRoot t;
    // Only USERPROFILE is set; without a local data folder the installer rule cannot be built.
    t.machine({{"environment", {{"USERPROFILE", "C:\\Users\\player"}}}});
    auto scope = path_scope_now(t.host());
    EXPECT_FALSE(scope.installer.has_value());
    EXPECT_FALSE(check_open_path(scope, std::string(kLocal) + "\\FiveM\\FiveM.exe").has_value());
}
