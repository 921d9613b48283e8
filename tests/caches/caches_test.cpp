/*
 * Tests the FiveM cache tools on an emulated machine held by TempRoot. scan_cache and
 * cache_folders describe seven fixed rows, and fivem_size measures the whole data folder.
 * clean_cache deletes the chosen rows and returns the bytes it measured, while repair_fivem
 * removes the index files and the subprocess cache. Helpers plant the registry value that names
 * the data folder, a tasklist answer that makes FiveM look running, and files whose sizes use
 * separate digits, so each sum shows which rows were counted. Each test builds its own TempRoot,
 * so no state passes between cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>

#include "caches/caches.hpp"
#include "support/temp_root.hpp"
#include "util/winpath.hpp"

namespace fs = std::filesystem;
using tolv::host::FsOp;
using tolv::test::TempRoot;
namespace caches = tolv::caches;

namespace {

// Registry key under which data_folder stores "Last Run Location". Tests that skip that helper
// still find the folder that fill writes under AppData\Local.
constexpr const char* kFiveMKey = "HKEY_CURRENT_USER\\Software\\CitizenFX\\FiveM";

// Points FiveM's "Last Run Location" at `dir` and creates it.
void data_folder(TempRoot& t, const std::string& dir) {
    t.mkdir(dir);
    t.reg_sz(kFiveMKey, "Last Run Location", dir);
}

// Makes tasklist on the emulated host print one CSV row naming FiveM.exe, which the running check
// reads as FiveM being open. The call is also recorded in tool_log.
void fivem_running(TempRoot& t) {
    t.logging_tool("tasklist", "\"FiveM.exe\",\"4242\",\"Console\",\"1\",\"512.000 K\"\r\n");
}

// Content of exactly n bytes, so a file written with it has size n.
std::string sized(std::size_t n) { return std::string(n, 'x'); }

// Fills every cache row with files of distinct sizes, plus the index files.
void fill(TempRoot& t, const std::string& base) {
    // The sizes 1, 20, 300, 4000, 50000, 600000, 7 and 80 use separate digits, so any sum shows
    // which files it includes. For example, server_cache holds 20 + 300 = 320 across its nested
    // folder.
    t.write(base + "\\data\\server-cache-priv\\a.bin", sized(1));
    t.write(base + "\\data\\server-cache\\deep\\er\\b.bin", sized(20));
    t.write(base + "\\data\\server-cache\\c.bin", sized(300));
    t.write(base + "\\data\\nui-storage\\d.bin", sized(4000));
    t.write(base + "\\data\\cache\\browser\\e.bin", sized(50000));
    t.write(base + "\\data\\cache\\subprocess\\f.bin", sized(600000));
    t.write(base + "\\crashes\\g.dmp", sized(7));
    t.write(base + "\\logs\\CitizenFX_log.log", sized(80));
    // Each of the four index files is 4 bytes ("<x/>") and lies outside every row. They count only
    // in fivem_size and only repair removes them.
    for (const char* f : {"content_index.xml", "caches.xml", "data\\caches.xml", "data\\content_index.xml"})
        t.write(base + "\\" + f, "<x/>");
}

}  // namespace

// With no data folder, every row reports exists false and 0 bytes, yet keys, labels, tiers and
// relative paths are still listed in the fixed order.
TEST(CacheScan, SevenRowsWithoutADataFolder) {
    TempRoot t;
    EXPECT_EQ(caches::to_json(caches::scan_cache(t.host())).dump(),
              R"J([{"key":"server_cache_priv","label":"Caché de servidores (privada)","bytes":0,"exists":false,"tier":"rapido"},)J"
              R"J({"key":"server_cache","label":"Caché de servidores","bytes":0,"exists":false,"tier":"rapido"},)J"
              R"J({"key":"nui_storage","label":"Caché de interfaz (NUI)","bytes":0,"exists":false,"tier":"profundo"},)J"
              R"J({"key":"cache_browser","label":"Caché del navegador interno","bytes":0,"exists":false,"tier":"profundo"},)J"
              R"J({"key":"cache_subprocess","label":"Caché de subprocesos","bytes":0,"exists":false,"tier":"profundo"},)J"
              R"J({"key":"crashes","label":"Informes de fallos","bytes":0,"exists":false,"tier":"espacio"},)J"
              R"J({"key":"logs","label":"Registros","bytes":0,"exists":false,"tier":"espacio"}])J");
    auto rows = caches::cache_folders(t.host());
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0].path, "data\\server-cache-priv");
    EXPECT_EQ(rows[4].path, "data\\cache\\subprocess");
    EXPECT_EQ(rows[6].path, "logs");
    EXPECT_EQ(caches::fivem_size(t.host()), 0u);
    // Cleaning with nothing there frees 0 bytes rather than failing; repair instead fails with
    // kRepairNoFivem.
    EXPECT_EQ(caches::clean_cache(t.host(), {"logs", "crashes", "server_cache"}), 0u);
    EXPECT_EQ(caches::repair_fivem(t.host()), tolv::fail(std::string(caches::kRepairNoFivem)));
}

TEST(CacheScan, MeasuresEachRowFromTheListings) {
    TempRoot t;
    const std::string base = "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app";
    fill(t, base);
    // A row that is a file exists but holds nothing.
    fs::remove_all(t.native(base + "\\logs"));
    // With a 999-byte file in place of the logs folder, the row still exists but measures 0, while
    // fivem_size below counts the file.
    t.write(base + "\\logs", sized(999));
    auto entries = caches::scan_cache(t.host());
    // Row sizes in table order; server_cache adds 20 + 300 from two depths.
    const std::uint64_t want[] = {1, 320, 4000, 50000, 600000, 7, 0};
    ASSERT_EQ(entries.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_TRUE(entries[i].exists) << entries[i].key;
        EXPECT_EQ(entries[i].bytes, want[i]) << entries[i].key;
    }
    // Whole-folder total: the row files, the 999-byte logs file and four 4-byte index files, 1 +
    // 320 + 4000 + 50000 + 600000 + 7 + 999 + 16 = 655343.
    EXPECT_EQ(caches::fivem_size(t.host()), 1u + 320 + 4000 + 50000 + 600000 + 7 + 999 + 4 * 4);
}

TEST(CacheScan, UnlistableFolderCountsZeroAndTheRestStillCounts) {
    TempRoot t;
    const std::string base = "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app";
    fill(t, base);
    // Failing only the nested folder's listing drops its 20 bytes, while the 300-byte file one
    // level up still counts.
    t.host().inject_failure(FsOp::List, base + "\\data\\server-cache\\deep", EACCES);
    EXPECT_EQ(caches::scan_cache(t.host())[1].bytes, 300u);
    // Failing the row's own listing leaves it existing with 0 bytes rather than missing.
    t.host().inject_failure(FsOp::List, base + "\\data\\nui-storage", EACCES);
    auto e = caches::scan_cache(t.host())[2];
    EXPECT_TRUE(e.exists);
    EXPECT_EQ(e.bytes, 0u);
}

TEST(CacheScan, LinksAreFollowedAndCyclesEnd) {
    TempRoot t;
    const std::string base = "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app";
    data_folder(t, base);
    t.write("D:\\moved\\browser\\e.bin", sized(1000));
    t.write(base + "\\data\\cache\\browser\\local.bin", sized(10));
    // A directory link inside the browser row leads to another drive, and its 1000 bytes add to
    // the 10 local ones.
    fs::create_directory_symlink(t.native("D:\\moved"), t.native(base + "\\data\\cache\\browser\\moved"));
    EXPECT_EQ(caches::scan_cache(t.host())[3].bytes, 1010u);

    // Links back to an ancestor and to the folder itself: each folder is
    // measured once. From logs, "up" leads to the data folder's other
    // files; from the data folder, both links lead where the walk has been.
    t.write(base + "\\logs\\a.log", sized(5));
    fs::create_directory_symlink(t.native(base), t.native(base + "\\logs\\up"));
    fs::create_directory_symlink(t.native(base + "\\logs"), t.native(base + "\\logs\\self"));
    // The relative "." target resolves against the link's own folder, so "here" is logs again.
    fs::create_directory_symlink(".", t.native(base + "\\logs\\here"));
    auto logs = caches::scan_cache(t.host())[6];
    EXPECT_TRUE(logs.exists);
    // 5 from a.log plus 1010 reached through "up" into data\cache\browser. logs is not counted
    // again, though three links lead back to it.
    EXPECT_EQ(logs.bytes, 5u + 1010);
    // From the data folder, both loops end at folders already visited, giving 1010 + 5.
    EXPECT_EQ(caches::fivem_size(t.host()), 1010u + 5);
}

TEST(CacheClean, DeletesChosenRowsOnceInTableOrder) {
    struct Case {
        const char* what;
        std::vector<std::string> keys;
        std::uint64_t freed;
        std::vector<std::string> gone;  // rows whose folders are deleted
    };
    // "Logs" differs only in case and "nope" names no row, so both are ignored, and the repeated
    // "logs" frees 80 once. The rapido rows give 1 + 320 = 321, and all seven give 654408.
    const std::vector<Case> cases = {
        {"nothing chosen", {}, 0, {}},
        {"duplicates and near misses", {"logs", "Logs", "nope", "logs"}, 80, {"logs"}},
        {"tier rapido", {"server_cache", "server_cache_priv"}, 321, {"server-cache", "server-cache-priv"}},
        {"all", {"logs", "crashes", "cache_subprocess", "cache_browser", "nui_storage", "server_cache",
                 "server_cache_priv"},
         654408, {"server-cache-priv", "server-cache", "nui-storage", "browser", "subprocess", "crashes", "logs"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot t;
        const std::string base = "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app";
        fill(t, base);
        auto before = caches::cache_folders(t.host());
        EXPECT_EQ(caches::clean_cache(t.host(), c.keys), c.freed);
        for (const auto& row : before) {
            // A row counts as deleted when the last component of its path is listed in gone.
            bool should_go = std::find(c.gone.begin(), c.gone.end(), std::string(tolv::winpath::file_name(row.path))) != c.gone.end();
            EXPECT_EQ(t.exists(row.path), !should_go) << row.path;
        }
        // Index files are not cache rows.
        EXPECT_TRUE(t.exists(base + "\\content_index.xml"));
    }
}

TEST(CacheGuards, CleaningAndRepairTestTheDataFolderDifferently) {
    struct Case {
        const char* base;
        bool clean_deletes;       // chosen rows go
        bool repair_subprocess;   // repair deletes data\cache\subprocess
    };
    // Cleaning refuses a folder whose path contains "\citizen" in any case, or whose last
    // component is not FiveM.app in any case. Repair also keeps the subprocess folder when the
    // path contains "\game" in any case, which "\Games" and "\Gamers" both match.
    const std::vector<Case> cases = {
        {"C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app", true, true},
        // "\game" stops only repair.
        {"C:\\Games\\FiveM\\FiveM.app", true, false},
        {"C:\\Gamers\\FiveM.app", true, false},
        // "\citizen" stops both, in any case.
        {"D:\\Citizen\\FiveM.app", false, false},
        {"D:\\Juegos\\CITIZENFX\\FiveM.app", false, false},
        // Not named FiveM.app in any case: neither deletes a folder.
        {"E:\\Juegos\\MiFiveM", false, false},
        {"E:\\Juegos\\FIVEM.APP", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        const std::string base = c.base;
        {
            TempRoot t;
            data_folder(t, base);
            fill(t, base);
            auto freed = caches::clean_cache(t.host(), {"logs", "cache_subprocess"});
            // 600080 is subprocess 600000 plus logs 80. A refused clean returns 0 rather than
            // failing.
            EXPECT_EQ(freed, c.clean_deletes ? 600080u : 0u);
            EXPECT_EQ(t.exists(base + "\\logs"), !c.clean_deletes);
            EXPECT_EQ(t.exists(base + "\\data\\cache\\subprocess"), !c.clean_deletes);
            // crashes was not chosen, so it survives in every case.
            EXPECT_TRUE(t.exists(base + "\\crashes"));
        }
        {
            TempRoot t;
            data_folder(t, base);
            fill(t, base);
            // The index files go wherever the data folder is.
            EXPECT_EQ(caches::repair_fivem(t.host()), std::string(caches::kRepairDone));
            for (const char* f : {"content_index.xml", "caches.xml", "data\\caches.xml", "data\\content_index.xml"})
                EXPECT_FALSE(t.exists(base + "\\" + f)) << f;
            EXPECT_EQ(t.exists(base + "\\data\\cache\\subprocess"), !c.repair_subprocess);
            EXPECT_TRUE(t.exists(base + "\\data\\cache\\browser\\e.bin"));
            EXPECT_TRUE(t.exists(base + "\\logs\\CitizenFX_log.log"));
        }
    }
}

TEST(CacheGuards, RefusedWhileFiveMRuns) {
    TempRoot t;
    const std::string base = "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app";
    fill(t, base);
    fivem_running(t);
    // Both refusals are failures with their own message, and nothing on disk changes.
    EXPECT_EQ(caches::clean_cache(t.host(), {"logs"}), tolv::fail(std::string(caches::kCleanWhileRunning)));
    EXPECT_EQ(caches::repair_fivem(t.host()), tolv::fail(std::string(caches::kRepairWhileRunning)));
    EXPECT_TRUE(t.exists(base + "\\logs\\CitizenFX_log.log"));
    EXPECT_TRUE(t.exists(base + "\\content_index.xml"));
    EXPECT_TRUE(t.exists(base + "\\data\\cache\\subprocess\\f.bin"));
    // Measuring does not care.
    EXPECT_EQ(caches::scan_cache(t.host())[6].bytes, 80u);
    EXPECT_GT(caches::fivem_size(t.host()), 0u);
    // The check ran the console tool as FiveM is looked for.
    auto log = t.tool_log();
    ASSERT_FALSE(log.empty());
    // The recorded call is the tool name and its arguments joined by tabs: an image-name filter
    // for FiveM.exe, CSV output and no header row.
    EXPECT_EQ(log[0], "tasklist\t/FI\tIMAGENAME eq FiveM.exe\t/FO\tCSV\t/NH");

    // Running while the data folder is missing: repair names FiveM running first.
    TempRoot empty;
    fivem_running(empty);
    // With FiveM running and no data folder, repair reports the running state rather than
    // kRepairNoFivem, so the running check comes first.
    EXPECT_EQ(caches::repair_fivem(empty.host()), tolv::fail(std::string(caches::kRepairWhileRunning)));
}

TEST(CacheClean, FailedDeletionStillCountsTheMeasuredSize) {
    TempRoot t;
    const std::string base = "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app";
    fill(t, base);
    t.write(base + "\\crashes\\locked.dmp", sized(93));
    t.host().inject_failure(FsOp::Remove, base + "\\crashes\\locked.dmp", EBUSY);
    // The locked 93-byte dump stays, yet the total is the size measured before deleting, 7 + 93 +
    // 80 = 180. The failure does not stop logs from going.
    EXPECT_EQ(caches::clean_cache(t.host(), {"crashes", "logs"}), 7u + 93 + 80);
    EXPECT_TRUE(t.exists(base + "\\crashes\\locked.dmp"));
    EXPECT_FALSE(t.exists(base + "\\logs"));
}

TEST(CacheClean, AFileAtAFoldersPathIsNotDeleted) {
    TempRoot t;
    const std::string base = "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app";
    fill(t, base);
    fs::remove_all(t.native(base + "\\logs"));
    t.write(base + "\\logs", sized(999));
    fs::remove_all(t.native(base + "\\data\\cache\\subprocess"));
    t.write(base + "\\data\\cache\\subprocess", sized(5));
    // Only crashes' 7 bytes are freed; the 999-byte file at the logs path is neither counted nor
    // removed.
    EXPECT_EQ(caches::clean_cache(t.host(), {"logs", "crashes"}), 7u);
    EXPECT_EQ(t.read(base + "\\logs"), sized(999));
    EXPECT_FALSE(t.exists(base + "\\crashes"));
    // Repair still says it reset the indexes, and keeps the file.
    EXPECT_EQ(caches::repair_fivem(t.host()), std::string(caches::kRepairDone));
    EXPECT_EQ(t.read(base + "\\data\\cache\\subprocess"), sized(5));
}

TEST(CacheClean, LinksInsideOrAtTheRowAreNotFollowed) {
    TempRoot t;
    const std::string base = "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app";
    fill(t, base);
    t.write("D:\\Keep\\precious.txt", sized(11));
    t.write("D:\\Moved\\nui\\x.bin", sized(13));
    fs::create_directory_symlink(t.native("D:\\Keep"), t.native(base + "\\data\\cache\\browser\\keep"));
    fs::create_symlink(t.native("D:\\Keep\\precious.txt"), t.native(base + "\\logs\\precious.txt"));
    // A whole row that is a link to another drive.
    fs::remove_all(t.native(base + "\\data\\nui-storage"));
    fs::create_directory_symlink(t.native("D:\\Moved\\nui"), t.native(base + "\\data\\nui-storage"));
    // The browser row holds a directory link, logs holds a file link, and nui-storage is itself a
    // directory link; 50011 + 80 + 13 = 50104.
    auto freed = caches::clean_cache(t.host(), {"cache_browser", "logs", "nui_storage"});
    // Sizes are measured through links to folders, as the scan shows them;
    // a link to a file counts what the listing gives for the link itself
    // (nothing, as on Windows).
    EXPECT_EQ(freed, (50000u + 11) + 80 + 13);
    EXPECT_FALSE(t.exists(base + "\\data\\cache\\browser"));
    EXPECT_FALSE(t.exists(base + "\\logs"));
    EXPECT_FALSE(t.exists(base + "\\data\\nui-storage"));
    // Removing the links leaves their targets on D: with their content.
    EXPECT_EQ(t.read("D:\\Keep\\precious.txt"), sized(11));
    EXPECT_EQ(t.read("D:\\Moved\\nui\\x.bin"), sized(13));
}

TEST(CacheRepair, AnswersByWhatExisted) {
    const std::string base = "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app";
    {
        TempRoot t;
        data_folder(t, base);
        // An empty data folder has no index file and no subprocess folder, so nothing is reset.
        EXPECT_EQ(caches::repair_fivem(t.host()), std::string(caches::kRepairAlreadyClean));
    }
    {
        TempRoot t;
        // With no registry value, the default location is still found. Only the subprocess folder
        // goes, and data\cache stays.
        t.write(base + "\\data\\cache\\subprocess\\x", "x");
        EXPECT_EQ(caches::repair_fivem(t.host()), std::string(caches::kRepairDone));
        EXPECT_FALSE(t.exists(base + "\\data\\cache\\subprocess"));
        EXPECT_TRUE(t.exists(base + "\\data\\cache"));
    }
    {
        // A locked index file still counts as reset.
        TempRoot t;
        t.write(base + "\\caches.xml", "<x/>");
        t.host().inject_failure(FsOp::Remove, base + "\\caches.xml", EBUSY);
        EXPECT_EQ(caches::repair_fivem(t.host()), std::string(caches::kRepairDone));
        EXPECT_TRUE(t.exists(base + "\\caches.xml"));
    }
    {
        // Subprocess folder kept by the guard and no index file: nothing reset.
        TempRoot t;
        const std::string games = "C:\\Games\\FiveM\\FiveM.app";
        data_folder(t, games);
        t.write(games + "\\data\\cache\\subprocess\\x", "x");
        // The "\game" guard keeps the subprocess folder, and with no index file there is nothing
        // to reset.
        EXPECT_EQ(caches::repair_fivem(t.host()), std::string(caches::kRepairAlreadyClean));
        EXPECT_TRUE(t.exists(games + "\\data\\cache\\subprocess\\x"));
    }
}
