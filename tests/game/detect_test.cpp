/*
 * Tests for finding an installed launcher program and its app folder, and a game across several
 * stores, all against a TempRoot that fakes the host's files, registry and environment. Tests
 * write files and registry values into a fresh root, then call detect_fivem, fivem_app_dir,
 * detect_gtav, or the parsers handler_program and steam_library_roots, comparing fields or the
 * compact JSON of the result. Together the cases pin the source order: the two protocol-handler
 * keys, the "Last Run Location" value, the uninstall entry, then the Local AppData folder; for the
 * game, a fixed store order with one entry per store.
 */
#include <gtest/gtest.h>

#include "game/fivem.hpp"
#include "support/temp_root.hpp"
#include "util/json.hpp"

namespace tolv::game {
namespace {

// Hive prefixes joined to key paths so reg_sz and registry can address keys in either hive.
constexpr const char* kHkcu = "HKEY_CURRENT_USER\\";
constexpr const char* kHklm = "HKEY_LOCAL_MACHINE\\";
// The two protocol-handler command keys, tried in this order; the empty value name is the key's
// default value.
const std::string kHandler1 = std::string(kHkcu) + "Software\\Classes\\FiveM.ProtocolHandler\\shell\\open\\command";
const std::string kHandler2 = std::string(kHkcu) + "Software\\Classes\\fivem\\shell\\open\\command";
const std::string kCitizen = std::string(kHkcu) + "Software\\CitizenFX\\FiveM";
const std::string kUninstall =
    std::string(kHkcu) + "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\CitizenFX_FiveM";
const std::string kSteam = std::string(kHkcu) + "Software\\Valve\\Steam";
const std::string kRockstarWow = std::string(kHklm) + "SOFTWARE\\WOW6432Node\\Rockstar Games\\Grand Theft Auto V";
const std::string kRockstar = std::string(kHklm) + "SOFTWARE\\Rockstar Games\\Grand Theft Auto V";
// Reached through the Local AppData environment variable; once the environment lacks it, detection
// cannot see this folder.
constexpr const char* kLocalFiveM = "C:\\Users\\player\\AppData\\Local\\FiveM";

// Compact JSON lets one expectation check a whole result, key order and nulls included.
std::string dump(const json::Ordered& v) { return json::compact(v); }

// Each test gets a fresh TempRoot, so files and registry values never carry over between tests.
class Detect : public ::testing::Test {
protected:
    test::TempRoot root;
    host::Host& host() { return root.host(); }
    // The content is irrelevant; only the file's existence matters to detection.
    void file(std::string_view p) { root.write(p, "x"); }
};

// ----------------------------------------------------------- handler lines

TEST(HandlerProgram, CutsTheProgramFromTheCommandLine) {
    // A quoted program is the text inside the quotes; an unquoted one ends at the first
    // whitespace; leading whitespace is skipped; nullopt means nothing but whitespace.
    struct Case {
        const char* line;
        std::optional<std::string> program;
    } cases[] = {
        {"\"C:\\Games\\FiveM\\FiveM.exe\" \"%1\"", "C:\\Games\\FiveM\\FiveM.exe"},
        {"  \"C:\\Program Files\\FiveM\\FiveM.exe\" -cl %1", "C:\\Program Files\\FiveM\\FiveM.exe"},
        {"C:\\Games\\FiveM.exe %1", "C:\\Games\\FiveM.exe"},
        {"C:\\Program Files\\FiveM\\FiveM.exe", "C:\\Program"},  // unquoted: cut at the space
        {"\"C:\\Games\\FiveM.exe", "C:\\Games\\FiveM.exe"},      // no closing quote: the rest
        {"\"\"", ""},                                            // two quotes: empty candidate
        {"\"", ""},
        {"", std::nullopt},
        {" \t\r\n", std::nullopt},
        {"\xE3\x80\x80" "C:\\a.exe\xC2\xA0%1", "C:\\a.exe"},  // ideographic and no-break spaces
    };
    // Streaming c.line names the failing case.
    for (const auto& c : cases) EXPECT_EQ(handler_program(c.line), c.program) << c.line;
}

// ------------------------------------------------------------ detect_fivem

TEST_F(Detect, QuotedHandlerGivesThePathWithoutQuotes) {
    file("C:\\Games\\FiveM\\FiveM.exe");
    root.reg_sz(kHandler1, "", "\"C:\\Games\\FiveM\\FiveM.exe\" \"%1\"");
    auto s = detect_fivem(host());
    EXPECT_EQ(dump(to_json(s)), R"({"installed":true,"path":"C:\\Games\\FiveM\\FiveM.exe","via":"protocolo"})");
}

// Both handlers are unquoted, so both cut to "C:\Program", which does not exist, and the "Last Run
// Location" value wins. Its value ends in FiveM.app plus two backslashes, and the program is found
// in that folder's parent.
TEST_F(Detect, UnquotedPathWithSpaceFallsThroughToSecondKeyThenLastRun) {
    file("C:\\Program Files\\FiveM\\FiveM.exe");
    file("C:\\Games\\FiveM\\FiveM.exe");
    root.mkdir("C:\\Games\\FiveM\\FiveM.app");
    root.reg_sz(kHandler1, "", "C:\\Program Files\\FiveM\\FiveM.exe %1");
    root.reg_sz(kHandler2, "", "C:\\Program Files\\FiveM\\FiveM.exe");
    root.reg_sz(kCitizen, "Last Run Location", "C:\\Games\\FiveM\\FiveM.app\\\\");
    auto s = detect_fivem(host());
    EXPECT_EQ(s.path, "C:\\Games\\FiveM\\FiveM.exe");
    EXPECT_EQ(s.via, "registro");
    // The same value also gives the app folder, with the trailing backslashes stripped.
    EXPECT_EQ(fivem_app_dir(host()), "C:\\Games\\FiveM\\FiveM.app");
}

TEST_F(Detect, BlankFirstHandlerUsesTheSecond) {
    file("D:\\FiveM\\FiveM.exe");
    // A default value of only whitespace counts as no handler, so the second key is tried.
    root.reg_sz(kHandler1, "", " \t ");
    root.reg_sz(kHandler2, "", "D:\\FiveM\\FiveM.exe \"%1\"");
    auto s = detect_fivem(host());
    EXPECT_EQ(s.path, "D:\\FiveM\\FiveM.exe");
    EXPECT_EQ(s.via, "protocolo");
}

// A handler naming a directory is accepted as the path; existence is all that is checked.
TEST_F(Detect, HandlerNamingAFolderIsTaken) {
    root.mkdir("C:\\Games\\FiveM");
    root.reg_sz(kHandler1, "", "\"C:\\Games\\FiveM\" %1");
    EXPECT_EQ(detect_fivem(host()).path, "C:\\Games\\FiveM");
}

TEST_F(Detect, NonTextHandlerValueIsPassedOver) {
    file("D:\\FiveM\\FiveM.exe");
    // A DWORD default value is not text, so the handler is passed over; the REG_EXPAND_SZ value
    // reads as text, and the uninstall source finds the program inside its InstallLocation.
    root.registry({{kHandler1, {{"", {{"type", "REG_DWORD"}, {"data", 1}}}}},
                   {kUninstall, {{"InstallLocation", {{"type", "REG_EXPAND_SZ"}, {"data", "D:\\FiveM"}}}}}});
    auto s = detect_fivem(host());
    EXPECT_EQ(s.path, "D:\\FiveM\\FiveM.exe");
    EXPECT_EQ(s.via, "desinstalación");
}

// REG_MULTI_SZ strings are joined with '\n': ["C:\A", "B"] reads "C:\A\nB".
TEST_F(Detect, MultiStringValueIsJoinedByLineFeeds) {
    root.registry({{kCitizen, {{"Last Run Location", {{"type", "REG_MULTI_SZ"}, {"data", {"C:\\A", "B"}}}}}}});
    EXPECT_EQ(read_reg_text(host(), host::Hive::CurrentUser, "Software\\CitizenFX\\FiveM", "Last Run Location"),
              "C:\\A\nB");
}

TEST_F(Detect, NulInsideARegistryPathNeverMatchesTheTruncatedPath) {
    file("C:\\Games\\FiveM.exe");
    // A trailing NUL is dropped as Windows strings carry one; one inside the
    // text makes the path unusable rather than shortening it.
    root.reg_sz(kHandler1, "", std::string("C:\\Games\\FiveM.exe\0evil", 24));
    // The 24-byte value has its NUL at byte 18, right after the program's path, so the value gives
    // no usable path and nothing is installed.
    EXPECT_FALSE(detect_fivem(host()).installed);
    // Here the NUL is the 19th and last byte, so it is dropped and the path matches.
    root.reg_sz(kHandler1, "", std::string("C:\\Games\\FiveM.exe\0", 19));
    EXPECT_EQ(detect_fivem(host()).path, "C:\\Games\\FiveM.exe");
}

TEST_F(Detect, UninstallLocationWithTrailingBackslashes) {
    file("D:\\FiveM\\FiveM.exe");
    // All three trailing backslashes are stripped before FiveM.exe is appended.
    root.reg_sz(kUninstall, "InstallLocation", "D:\\FiveM\\\\\\");
    auto s = detect_fivem(host());
    EXPECT_EQ(s.path, "D:\\FiveM\\FiveM.exe");
    EXPECT_EQ(s.via, "desinstalación");
}

TEST_F(Detect, FolderSourceWithoutTheProgram) {
    file(std::string(kLocalFiveM) + "\\FiveM.app\\CitizenFX.ini");
    // The folder counts as an install through FiveM.app\CitizenFX.ini alone; without the program
    // the path is null and via is "carpeta".
    EXPECT_EQ(dump(to_json(detect_fivem(host()))), R"({"installed":true,"path":null,"via":"carpeta"})");
    EXPECT_EQ(fivem_app_dir(host()), std::string(kLocalFiveM) + "\\FiveM.app");
    // Once the program exists beside FiveM.app, the same source reports its path.
    file(std::string(kLocalFiveM) + "\\FiveM.exe");
    EXPECT_EQ(detect_fivem(host()).path, std::string(kLocalFiveM) + "\\FiveM.exe");
}

TEST_F(Detect, FolderWithoutCitizenIniIsNotAnInstall) {
    file(std::string(kLocalFiveM) + "\\FiveM.exe");
    root.mkdir(std::string(kLocalFiveM) + "\\FiveM.app");
    // The program and FiveM.app exist, but without CitizenFX.ini the folder is no install, and no
    // other source is set.
    EXPECT_FALSE(detect_fivem(host()).installed);
}

TEST_F(Detect, SourcesAreTriedInOrder) {
    // Every source finds a different FiveM.exe; removing the winner each time
    // shows the next one in line.
    file("C:\\P\\FiveM.exe");
    file("C:\\R\\FiveM.exe");
    file("C:\\U\\FiveM.exe");
    file(std::string(kLocalFiveM) + "\\FiveM.exe");
    file(std::string(kLocalFiveM) + "\\FiveM.app\\CitizenFX.ini");
    root.reg_sz(kHandler1, "", "\"C:\\P\\FiveM.exe\"");
    root.reg_sz(kCitizen, "Last Run Location", "C:\\R\\FiveM.app");
    root.reg_sz(kUninstall, "InstallLocation", "C:\\U");

    struct Step {
        const char* remove;
        const char* via;
        std::string path;
    } steps[] = {
        {nullptr, "protocolo", "C:\\P\\FiveM.exe"},
        {"C:\\P\\FiveM.exe", "registro", "C:\\R\\FiveM.exe"},
        {"C:\\R\\FiveM.exe", "desinstalación", "C:\\U\\FiveM.exe"},
        {"C:\\U\\FiveM.exe", "carpeta", std::string(kLocalFiveM) + "\\FiveM.exe"},
    };
    for (const auto& st : steps) {
        // root.native maps the host path to the real file in the temp tree; deleting the winner's
        // program makes its source fail.
        if (st.remove) std::filesystem::remove(root.native(st.remove));
        auto s = detect_fivem(host());
        EXPECT_TRUE(s.installed);
        EXPECT_EQ(s.via, st.via);
        EXPECT_EQ(s.path, st.path);
    }
}

TEST_F(Detect, NothingFoundWithLocalAppDataUnset) {
    // The machine's environment is replaced by one holding only APPDATA, so Local AppData is
    // undefined.
    root.machine({{"environment", {{"APPDATA", "C:\\Users\\player\\AppData\\Roaming"}}}});
    file(std::string(kLocalFiveM) + "\\FiveM.app\\CitizenFX.ini");  // unreachable without the variable
    EXPECT_EQ(dump(to_json(detect_fivem(host()))), R"({"installed":false,"path":null,"via":null})");
    EXPECT_EQ(fivem_app_dir(host()), std::nullopt);
}

// ----------------------------------------------------------- fivem_app_dir

TEST_F(Detect, AppDirFromLastRunLocationAsReadWithoutTrailingBackslashes) {
    root.mkdir("C:\\Games\\FiveM\\FiveM.app");
    // A single trailing backslash is stripped from the returned folder as well.
    root.reg_sz(kCitizen, "Last Run Location", "C:\\Games\\FiveM\\FiveM.app\\");
    EXPECT_EQ(fivem_app_dir(host()), "C:\\Games\\FiveM\\FiveM.app");
}

TEST_F(Detect, AppDirBesideTheDetectedProgram) {
    // Search order: an enclosing folder named FiveM.app in any case, FiveM.app beside the program,
    // FiveM\FiveM.app beside it, then Local AppData. In the near-miss case Local AppData has no
    // FiveM.app either, hence nullopt.
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> dirs;
        std::string handler;
        std::optional<std::string> dir;
    } cases[] = {
        // The program inside a folder named FiveM.app, any case.
        {{"C:\\X\\fIvEm.ApP\\FiveM.exe"}, {}, "C:\\X\\fIvEm.ApP\\FiveM.exe", "C:\\X\\fIvEm.ApP"},
        // FiveM.app beside the program.
        {{"C:\\G\\FiveM.exe"}, {"C:\\G\\FiveM.app"}, "C:\\G\\FiveM.exe", "C:\\G\\FiveM.app"},
        // FiveM\FiveM.app beside it.
        {{"C:\\G\\FiveM.exe"}, {"C:\\G\\FiveM\\FiveM.app"}, "C:\\G\\FiveM.exe", "C:\\G\\FiveM\\FiveM.app"},
        // A near-miss folder name does not count.
        {{"C:\\X\\FiveM.apps\\FiveM.exe"}, {}, "C:\\X\\FiveM.apps\\FiveM.exe", std::nullopt},
        // Nothing beside it: Local AppData.
        {{"C:\\G\\FiveM.exe"},
         {std::string(kLocalFiveM) + "\\FiveM.app"},
         "C:\\G\\FiveM.exe",
         std::string(kLocalFiveM) + "\\FiveM.app"},
    };
    for (const auto& c : cases) {
        // A separate root per case keeps one case's files from satisfying another.
        test::TempRoot r;
        for (const auto& f : c.files) r.write(f, "x");
        for (const auto& d : c.dirs) r.mkdir(d);
        r.reg_sz(kHandler1, "", c.handler);
        EXPECT_EQ(fivem_app_dir(r.host()), c.dir) << c.handler;
    }
}

// A last-run folder that does not exist is skipped, and the folder beside the handler's program is
// used.
TEST_F(Detect, AppDirSkipsALastRunFolderThatIsGone) {
    file("C:\\G\\FiveM.exe");
    root.mkdir("C:\\G\\FiveM.app");
    root.reg_sz(kCitizen, "Last Run Location", "E:\\Old\\FiveM.app");
    root.reg_sz(kHandler1, "", "C:\\G\\FiveM.exe");
    EXPECT_EQ(fivem_app_dir(host()), "C:\\G\\FiveM.app");
}

TEST_F(Detect, UnreadableProgramCountsAsAbsent) {
    file("C:\\G\\FiveM.exe");
    root.reg_sz(kHandler1, "", "C:\\G\\FiveM.exe");
    // A metadata failure with EACCES on the program makes it count as missing, so no source
    // reports it.
    root.host().inject_failure(host::FsOp::Metadata, "C:\\G\\FiveM.exe", EACCES);
    EXPECT_FALSE(detect_fivem(host()).installed);
}

// -------------------------------------------------------------- GTA V

TEST(SteamLibraries, ReadsOnlyPathLines) {
    // Only lines whose first quoted key is exactly "path", case kept, followed by a quoted value
    // yield a root. Each doubled backslash becomes one and a lone one stays, so 4 become 2 and 3
    // become 2. An unclosed value runs to the line's end, and no space is needed between key and
    // value.
    std::string vdf =
        "\"libraryfolders\"\r\n"
        "{\r\n"
        "\t\"0\"\r\n"
        "\t{\r\n"
        "\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\r\n"
        "\t\t\"label\"\t\t\"\"\r\n"
        "\t}\r\n"
        "\t\"1\"\t\t\"E:\\\\Old numbered form\"\n"
        "\t\t\"path\"\n"                           // the key alone
        "\t\t\"pathx\"\t\"F:\\\\Longer key\"\n"     // a longer key
        "\t\t\"PATH\"\t\"G:\\\\Capital key\"\n"     // the key test keeps case
        "  \"path\" \"H:\\\\\\\\Net\\\\\\Lib\"  \n"  // 4 and 3 backslashes
        "\"path\"\t\"I:/Unclosed\n"
        "\"path\"\"J:\\\\Tight\"";
    std::vector<std::string> want = {"D:\\SteamLibrary", "H:\\\\Net\\\\Lib", "I:/Unclosed", "J:\\Tight"};
    EXPECT_EQ(steam_library_roots(vdf), want);
    // Empty text yields no roots.
    EXPECT_TRUE(steam_library_roots("").empty());
}

class Gta : public Detect {
protected:
    // A library counts for the game only when both the manifest and the program are present.
    void steam_game(const std::string& root_path, bool manifest = true, bool exe = true) {
        if (manifest) file(root_path + "\\steamapps\\appmanifest_271590.acf");
        if (exe) file(root_path + "\\steamapps\\common\\Grand Theft Auto V\\GTA5.exe");
    }
    // Compact JSON of the whole detect_gtav list, in store order.
    std::string gtav() { return dump(to_json(detect_gtav(host()))); }
};

TEST_F(Gta, NothingInstalledIsAnEmptyArray) { EXPECT_EQ(gtav(), "[]"); }

// The WOW6432Node key is read first, and since its folder holds the program, the second key adds
// nothing; the folder keeps its trailing backslash.
TEST_F(Gta, RockstarFirstKeyWinsAndValueIsKeptAsRead) {
    file("C:\\Games\\GTAV\\GTA5.exe");
    file("E:\\Other\\GTA5.exe");
    root.registry({{kRockstarWow, {{"InstallFolder", {{"type", "REG_SZ"}, {"data", "C:\\Games\\GTAV\\"}}}}},
                   {kRockstar, {{"InstallFolder", {{"type", "REG_SZ"}, {"data", "E:\\Other"}}}}}});
    EXPECT_EQ(gtav(), R"([{"store":"Rockstar","path":"C:\\Games\\GTAV\\"}])");
}

// The first key's folder lacks the program, so the second key's folder is listed.
TEST_F(Gta, RockstarSecondKeyWhenTheFirstHasNoGame) {
    file("E:\\Other\\GTA5.exe");
    root.registry({{kRockstarWow, {{"InstallFolder", {{"type", "REG_SZ"}, {"data", "C:\\Gone"}}}}},
                   {kRockstar, {{"InstallFolder", {{"type", "REG_SZ"}, {"data", "E:\\Other"}}}}}});
    EXPECT_EQ(gtav(), R"([{"store":"Rockstar","path":"E:\\Other"}])");
}

// The library file lists the SteamPath root and D:\SteamLibrary; only the latter holds the game,
// giving one entry at its game folder.
TEST_F(Gta, SteamLibraryFromLibraryFolders) {
    root.reg_sz(kSteam, "SteamPath", "C:\\Steam");
    root.write("C:\\Steam\\steamapps\\libraryfolders.vdf",
               "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Steam\"\n\t}\n"
               "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n\t}\n}\n");
    steam_game("D:\\SteamLibrary");
    EXPECT_EQ(gtav(), R"([{"store":"Steam","path":"D:\\SteamLibrary\\steamapps\\common\\Grand Theft Auto V"}])");
}

TEST_F(Gta, SteamNeedsBothManifestAndProgram) {
    root.reg_sz(kSteam, "SteamPath", "C:\\Steam");
    root.write("C:\\Steam\\steamapps\\libraryfolders.vdf",
               "\"path\" \"D:\\\\A\"\n\"path\" \"D:\\\\B\"\n\"path\" \"D:\\\\C\"\n");
    // D:\A has only the manifest and D:\B only the program, so neither counts.
    steam_game("D:\\A", true, false);
    steam_game("D:\\B", false, true);
    EXPECT_EQ(gtav(), "[]");
    steam_game("D:\\C");
    EXPECT_EQ(gtav(), R"([{"store":"Steam","path":"D:\\C\\steamapps\\common\\Grand Theft Auto V"}])");
}

TEST_F(Gta, ForwardSlashSteamPathIsUsedUnchanged) {
    root.reg_sz(kSteam, "SteamPath", "c:/program files (x86)/steam");
    // The files are written under another spelling of the same folder and still match, while the
    // reported path keeps the registry's slashes and case, with backslash segments appended.
    steam_game("C:\\program files (x86)\\steam");
    EXPECT_EQ(gtav(),
              R"([{"store":"Steam","path":"c:/program files (x86)/steam\\steamapps\\common\\Grand Theft Auto V"}])");
}

TEST_F(Gta, UnreadableLibraryFileStillTestsSteamPath) {
    struct Case {
        std::optional<std::string> vdf;
        bool library_used;
    } cases[] = {
        {std::string("\"path\" \"D:\\\\L\"\n"), true},
        {std::string("\"path\" \"D:\\\\L\"\xff\n"), false},  // not UTF-8
        {std::nullopt, false},                                 // missing
    };
    for (const auto& c : cases) {
        test::TempRoot r;
        r.reg_sz(kSteam, "SteamPath", "C:\\Steam");
        if (c.vdf) r.write("C:\\Steam\\steamapps\\libraryfolders.vdf", *c.vdf);
        r.write("D:\\L\\steamapps\\appmanifest_271590.acf", "x");
        r.write("D:\\L\\steamapps\\common\\Grand Theft Auto V\\GTA5.exe", "x");
        EXPECT_EQ(detect_gtav(r.host()).size(), c.library_used ? 1u : 0u);
        // The SteamPath root itself is tested first either way.
        r.write("C:\\Steam\\steamapps\\appmanifest_271590.acf", "x");
        r.write("C:\\Steam\\steamapps\\common\\Grand Theft Auto V\\GTA5.exe", "x");
        auto found = detect_gtav(r.host());
        // Even where D:\L is listed and holds the game, one entry results: the store reports its
        // first hit, the SteamPath root.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].path, "C:\\Steam\\steamapps\\common\\Grand Theft Auto V");
    }
}

TEST_F(Gta, EpicFixedFoldersInOrder) {
    file("D:\\Epic Games\\GTAV\\GTA5.exe");
    EXPECT_EQ(gtav(), R"([{"store":"Epic","path":"D:\\Epic Games\\GTAV"}])");
    // The Program Files folder is checked before D:\Epic Games\GTAV, and the store still gives one
    // entry.
    file("C:\\Program Files\\Epic Games\\GrandTheftAutoV\\GTA5.exe");
    EXPECT_EQ(gtav(), R"([{"store":"Epic","path":"C:\\Program Files\\Epic Games\\GrandTheftAutoV"}])");
}

TEST_F(Gta, StoresAreListedRockstarSteamEpic) {
    file("C:\\Program Files\\Epic Games\\GrandTheftAutoV\\GTA5.exe");
    root.reg_sz(kSteam, "SteamPath", "C:\\Steam");
    steam_game("C:\\Steam");
    // Store order is fixed, not the order of writing; adding the registry-keyed store later puts
    // it first.
    EXPECT_EQ(gtav(),
              R"([{"store":"Steam","path":"C:\\Steam\\steamapps\\common\\Grand Theft Auto V"},)"
              R"({"store":"Epic","path":"C:\\Program Files\\Epic Games\\GrandTheftAutoV"}])");
    file("C:\\R\\GTA5.exe");
    root.reg_sz(kRockstar, "InstallFolder", "C:\\R");
    auto found = detect_gtav(host());
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].store, "Rockstar");
    EXPECT_EQ(found[1].store, "Steam");
    EXPECT_EQ(found[2].store, "Epic");
}

}  // namespace
}  // namespace tolv::game
