/*
 * Tests for the background-app helpers. parse_tasklist_names turns tasklist CSV output into
 * lower-cased image names, list_bg_apps keeps only running apps found in a known table,
 * close_bg_apps sends taskkill for selected names, and run_hidden captures a tool's output. Tools
 * are scripts installed in a TempRoot that log their arguments.
 */
#include "gamemode/bg_apps.hpp"

#include <gtest/gtest.h>

#include "support/temp_root.hpp"

namespace tolv::gamemode {
namespace {

TEST(BgApps, ParseTasklistNames) {
    // Only the text after a line's first quote counts, up to the next quote or, when there is
    // none, the line end. Names are lower-cased, including the non-ASCII É.
    auto names = parse_tasklist_names(
        "\r\n"
        "INFO: No tasks are running which match the specified criteria.\r\n"
        "\"Spotify.exe\",\"4242\",\"Console\",\"1\",\"120,000 K\"\r\n"
        "\"CHROME.EXE\",\"1\"\n"
        "  \"unterminated.exe\n"
        "\"\xC3\x89" "DGE.exe\",\"7\"\n");
    EXPECT_EQ(names, (std::set<std::string>{"spotify.exe", "chrome.exe", "unterminated.exe", "\xC3\xA9" "dge.exe"}));
    EXPECT_TRUE(parse_tasklist_names("").empty());
    EXPECT_TRUE(parse_tasklist_names("no quotes here\n").empty());
}

TEST(BgApps, ListInTableOrderOncePerRow) {
    test::TempRoot t;
    t.logging_tool("tasklist",
                   "\"Telegram.exe\",\"10\",\"Console\",\"1\",\"50 K\"\r\n"
                   "\"CHROME.EXE\",\"11\"\r\n"
                   "\"chrome.exe\",\"12\"\r\n"
                   "\"chrome.exe\",\"13\"\r\n"
                   "\"googledrivefs.exe\",\"14\"\r\n"
                   "\"Spotify.exe\",\"15\"\r\n"
                   "\"notepad.exe\",\"16\"\r\n");
    // Entries follow the table's order, not tasklist's, with one per table row even when an image
    // runs several times. Each name uses the table's spelling, and notepad.exe, having no row, is
    // left out.
    EXPECT_EQ(to_json(list_bg_apps(t.host())).dump(),
              R"([{"name":"chrome.exe","label":"Google Chrome"},{"name":"Spotify.exe","label":"Spotify"},)"
              R"({"name":"GoogleDriveFS.exe","label":"Google Drive"},{"name":"Telegram.exe","label":"Telegram"}])");
    EXPECT_EQ(t.tool_log(), std::vector<std::string>{"tasklist\t/FO\tCSV\t/NH"});
}

TEST(BgApps, ListIsEmptyWithoutTasklistOrMatches) {
    test::TempRoot t;
    ::setenv("PATH", t.bin_dir().c_str(), 1);
    EXPECT_TRUE(list_bg_apps(t.host()).empty());
    t.logging_tool("tasklist", "INFO: No tasks are running which match the specified criteria.\r\n");
    EXPECT_TRUE(list_bg_apps(t.host()).empty());
}

TEST(BgApps, CloseOnlyKnownNamesAsSent) {
    test::TempRoot t;
    t.logging_tool("taskkill", "SUCCESS: Sent termination signal.\r\n", 128);
    // Matching ignores case but not a trailing space. Duplicates are each sent and returned in
    // input order, and exit code 128 still counts as closed.
    auto closed = close_bg_apps(t.host(), {"notepad.exe", "Brave.EXE", "brave.exe", "chrome.exe ", "ONEDRIVE.EXE",
                                           "brave.exe"});
    EXPECT_EQ(closed, (std::vector<std::string>{"Brave.EXE", "brave.exe", "ONEDRIVE.EXE", "brave.exe"}));
    EXPECT_EQ(t.tool_log(), (std::vector<std::string>{"taskkill\t/IM\tBrave.EXE", "taskkill\t/IM\tbrave.exe",
                                                      "taskkill\t/IM\tONEDRIVE.EXE", "taskkill\t/IM\tbrave.exe"}));
}

TEST(BgApps, CloseNothing) {
    test::TempRoot t;
    t.logging_tool("taskkill");
    EXPECT_TRUE(close_bg_apps(t.host(), {}).empty());
    EXPECT_TRUE(t.tool_log().empty());
    // taskkill that cannot be started closes nothing.
    ::setenv("PATH", (t.root() / "empty").c_str(), 1);
    EXPECT_TRUE(close_bg_apps(t.host(), {"chrome.exe"}).empty());
}

TEST(BgApps, RunHiddenRepairsOutput) {
    test::TempRoot t;
    t.tool("sometool", "printf 'ok \\377 done'; exit 3");
    // The 0xFF byte comes back as U+FFFD, and exit code 3 still returns the output. Only a tool
    // that cannot be started yields nullopt.
    EXPECT_EQ(run_hidden(t.host(), "sometool", {}), std::optional<std::string>("ok \xEF\xBF\xBD done"));
    EXPECT_EQ(run_hidden(t.host(), "no-such-tool", {}), std::nullopt);
}

}  // namespace
}  // namespace tolv::gamemode
