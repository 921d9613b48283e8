// What the page may reach outside its assets: the asset protocol's scope,
// the opener's URL scope and its path scope.
#include <gtest/gtest.h>

#include "shell/scopes.hpp"
#include "support/temp_root.hpp"

using namespace tolv::shell;

namespace {
// Roots as on the player's machine, used throughout the asset cases below.
ScopeRoots player_roots() {
    return {"C:\\Users\\player\\AppData\\Local", "C:\\Users\\player\\Videos", "C:\\Users\\player\\Pictures"};
}
}  // namespace

TEST(Scopes, RootsComeFromTheMachine) {
    tolv::test::TempRoot t;
    // The local data root comes from the environment and the media roots from known folders, so
    // Videos on another drive is taken as given rather than built from the profile.
    t.machine({{"environment", {{"LOCALAPPDATA", "D:\\Data\\Local"}, {"USERPROFILE", "C:\\Users\\ana"}}},
               {"known_folders", {{"Videos", "E:\\Vids"}, {"Pictures", "C:\\Users\\ana\\Pictures"}}}});
    auto r = scope_roots(t.host());
    EXPECT_EQ(r.localdata, "D:\\Data\\Local");
    EXPECT_EQ(r.video, "E:\\Vids");
    EXPECT_EQ(r.picture, "C:\\Users\\ana\\Pictures");
}

TEST(Scopes, AssetScopeDecisions) {
    auto roots = player_roots();
    struct Case {
        const char* path;
        bool allowed;
    } cases[] = {
        {"C:\\Users\\player\\Pictures\\shot.png", true},
        {"C:\\Users\\player\\Pictures\\a\\b\\c\\deep.jpg", true},
        {"c:/users/PLAYER/pictures/Shot.PNG", true},
        {"C:\\Users\\player\\Videos\\clip.mp4", true},
        {"C:\\Users\\player\\AppData\\Local\\Rockstar Games\\GTA V\\videos\\rendered\\x.mp4", true},
        {"C:\\Users\\player\\AppData\\Local\\Rockstar Games\\GTA V\\settings.xml", false},
        {"C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.exe", false},
        {"C:\\Users\\player\\Pictures", false},  // the folder itself is not a file below it
        {"C:\\Users\\player\\Pictures\\..\\Documents\\secret.txt", false},
        {"C:\\Users\\player\\Pictures\\..\\..\\player\\Pictures\\ok.png", true},
        {"D:\\Users\\player\\Pictures\\shot.png", false},
        {"C:\\Users\\player\\PicturesX\\shot.png", false},
        {"C:\\Users\\player\\Pictures.\\shot.png", true},   // Windows reads "Pictures." as "Pictures"
        {"C:\\Users\\player\\Pictures \\shot.png", false},  // "Pictures " is another folder
        {"\\\\?\\C:\\Users\\player\\Pictures\\..\\secret.png", false},
        {"/etc/passwd", false},
        {"", false},
    };
    // Paths are normalised before matching: case and slash direction are ignored, ".." is resolved
    // in either direction, and a trailing dot in a name is dropped but a trailing space is not;
    // only files strictly below a root pass, and under local data only the game's videos subtree.
    for (const auto& c : cases) EXPECT_EQ(asset_scope_allows(roots, c.path), c.allowed) << c.path;

    // Empty roots allow nothing; the second path is what the local data rule would become if an
    // empty root were simply prefixed.
    ScopeRoots none;
    EXPECT_FALSE(asset_scope_allows(none, "C:\\Users\\player\\Pictures\\shot.png"));
    EXPECT_FALSE(asset_scope_allows(none, "/Rockstar Games/GTA V/videos/x.mp4"));
}

TEST(Scopes, UrlScope) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://tolvaniquerp.com/terminos", true},
        {"http://127.0.0.1:8787/postular", true},
        {"https://www.virustotal.com/gui/file/abc", true},
        {"mailto:soporte@tolvaniquerp.com", true},
        {"tel:+51999999999", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.com/x", false},
        {"HTTPS://example.com", false},
        {" https://example.com", false},
        {"", false},
    };
    // The scheme is compared as written, so upper case or a leading space is refused; file,
    // javascript and ftp are refused outright.
    for (const auto& c : cases) {
        auto r = check_open_url(c.url);
        EXPECT_EQ(r.has_value(), c.allowed) << c.url;
        if (!c.allowed) {
            // The refusal text repeats the URL unchanged.
            EXPECT_EQ(r.error(), std::string("Not allowed to open url ") + c.url);
        }
    }
}

TEST(Scopes, GlobStarsStayWithinOrCrossNames) {
    // In path globs a single star stays within one name and a double star crosses folders; in URL
    // globs a star crosses slashes, but the literal text before it must still match.
    EXPECT_TRUE(path_glob_match("C:/a/*.png", "C:\\a\\x.png"));
    EXPECT_FALSE(path_glob_match("C:/a/*.png", "C:\\a\\b\\x.png"));
    EXPECT_TRUE(path_glob_match("C:/a/**", "C:\\a\\b\\x.png"));
    EXPECT_TRUE(url_glob_match("http://*", "http://a/b/c"));
    EXPECT_FALSE(url_glob_match("http://*", "https://a"));
}
