/*
 * Tests the local-mod path of the mods library on a fresh emulated Windows machine from ModEnv.
 * classify_mod_files, mod_slug and file_stem are checked as plain tables. analyze_local_mod and
 * install_local_mod are then driven on folders, single files, host folders, links and ZIP/.oiv
 * archives, with load_manifest and uninstall_mod checking what was recorded and taken back. Most
 * tests also check that the scratch folder is gone after each command, and that refusals leave
 * FiveM's folders, the manifest and the player's own files as they were.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "mod_env.hpp"
#include "mods/extract.hpp"
#include "mods/install.hpp"
#include "mods/local.hpp"
#include "mods/records.hpp"
#include "util/json.hpp"

using namespace tolv;
using namespace tolv::test;
using namespace tolv::test::zipfix;

namespace {

// Scratch folder, relative to FiveM.app, into which local archives are unpacked; the tests expect
// it absent after an analysis, after a successful install, and after the command that follows a
// failed one.
const char* kScratch = ".tolvanique\\_tmp_local";

// Each case pairs a file list with the expected destination; the label is then looked up by that
// destination. Traced from the cases: an .rpf alone gives mods, a reshade-shaders file beside it
// gives plugins, and a timecycle_mods xml or VisualSettings.dat on top gives citizen. A Citizen
// folder anywhere in the path, in either case and either slash, gives citizen even for a readme.
// An empty list gives unknown.
TEST(LocalMods, ClassificationTable) {
    struct Case {
        std::vector<std::string> files;
        const char* dest;
    };
    const std::vector<Case> cases = {
        {{"C:\\m\\mod.rpf"}, "mods"},
        {{"C:\\m\\ReShade.asi"}, "plugins"},
        {{"C:\\m\\dxgi.dll"}, "plugins"},
        {{"C:\\m\\D3D11.DLL"}, "plugins"},
        {{"C:\\m\\reshade.ini"}, "plugins"},
        {{"C:\\m\\readme.txt"}, "unknown"},
        {{}, "unknown"},
        {{"C:\\m\\a.rpf", "C:\\m\\reshade-shaders\\x.fx"}, "plugins"},
        {{"C:\\m\\a.rpf", "C:\\m\\reshade-shaders\\x.fx", "C:\\m\\timecycle_mods_1.xml"}, "citizen"},
        {{"C:\\m\\a.rpf", "C:\\m\\VisualSettings.dat"}, "citizen"},
        {{"C:\\Citizen\\pack\\readme.txt"}, "citizen"},
        {{"C:/x/citizen/common/data.meta"}, "citizen"},
    };
    const std::map<std::string, std::string> kinds = {
        {"mods", "Pack RPF (gráficos, vehículos, texturas…)"},
        {"plugins", "ReShade o plugin"},
        {"citizen", "Citizen / datos del cliente"},
        {"unknown", "No identificado"},
    };
    for (const auto& c : cases) {
        auto [dest, kind] = mods::classify_mod_files(c.files);
        // The failure message names the case's last file, or "(none)" for the empty list.
        EXPECT_EQ(dest, c.dest) << (c.files.empty() ? "(none)" : c.files.back());
        // at() throws for a destination outside the four keys, so an unexpected dest also fails
        // here.
        EXPECT_EQ(kind, kinds.at(dest));
    }
}

// Traced from the table, mod_slug lowercases and turns each other character into one dash, without
// merging runs: "My Mod (2)" gives "my-mod--2-", then the edge dashes are trimmed. One character
// such as ó gives a single dash, and an underscore becomes a dash. A name left empty after
// trimming becomes "mod". file_stem drops only the last extension, keeps a name that starts with a
// dot, and ignores a trailing backslash. An empty path or a bare drive gives "mod".
TEST(LocalMods, SlugAndStem) {
    const std::vector<std::pair<const char*, const char*>> slugs = {
        {"My Mod (2)", "my-mod--2"}, {"Canción", "canci-n"}, {"ÑÑ!!", "mod"}, {"--a--", "a"},
        {"my_mod", "my-mod"},       {"My Mod", "my-mod"},   {"", "mod"},
    };
    for (const auto& [name, slug] : slugs) EXPECT_EQ(mods::mod_slug(name), slug) << name;
    EXPECT_EQ(mods::file_stem("C:\\x\\Pack.final"), "Pack");
    EXPECT_EQ(mods::file_stem("C:\\x\\archive.tar.zip"), "archive.tar");
    EXPECT_EQ(mods::file_stem("C:\\x\\.hidden"), ".hidden");
    EXPECT_EQ(mods::file_stem("C:\\x\\Folder\\"), "Folder");
    EXPECT_EQ(mods::file_stem(""), "mod");
    EXPECT_EQ(mods::file_stem("C:\\"), "mod");
}

// A folder is read where it lies. Its name is the stem of "Pack.final", and file_count counts
// every file, the .txt included (3).
TEST(LocalMods, FolderIsReadInPlace) {
    ModEnv env;
    env.root.write("C:\\Mods\\Pack.final\\a.rpf", "a");
    env.root.write("C:\\Mods\\Pack.final\\sub\\b.rpf", "b");
    env.root.write("C:\\Mods\\Pack.final\\sub\\notes.txt", "n");
    auto a = mods::analyze_local_mod(env.host(), "C:\\Mods\\Pack.final");
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(json::compact(mods::to_json(*a)),
              R"j({"name":"Pack","dest":"mods","kind":"Pack RPF (gráficos, vehículos, texturas…)","file_count":3,"known":true})j");
    // Analysing a folder unpacks nothing, so no scratch folder appears.
    EXPECT_FALSE(env.exists(kScratch));
    // std::nullopt leaves the destination to the classification, here mods.
    auto r = mods::install_local_mod(env.host(), "C:\\Mods\\Pack.final", std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "«Pack» instalado — 3 archivo(s) en mods\\ con copia de seguridad. Limpia la caché en «Optimizar» para que FiveM lo cargue.");
    EXPECT_EQ(env.read("mods\\sub\\b.rpf"), "b");
    EXPECT_FALSE(env.exists(kScratch));
    // The player's folder keeps its files after the install.
    EXPECT_EQ(env.root.read("C:\\Mods\\Pack.final\\a.rpf"), "a");
    auto m = mods::load_manifest(env.host(), kApp);
    ASSERT_EQ(m.size(), 1u);
    // The id is "local-" followed by the slug of the name, and the version is always "local".
    EXPECT_EQ(m[0].id, "local-pack");
    EXPECT_EQ(m[0].version, "local");
}

// A .ZIP and an .oiv are both unpacked; a top-level "content" folder is what
// gets installed. The scratch folder is gone after an analysis and after a
// successful install.
TEST(LocalMods, ArchivesAndTheContentFolder) {
    // The .oiv's assembly.xml lies outside content, so only the two files under content are
    // counted and placed. The upper-case .ZIP extension is still taken for an archive.
    ModEnv env;
    const std::string oiv = build_zip({stored("assembly.xml", "<x/>"), stored("content/ReShade.asi", "asi"),
                                       stored("content/reshade-shaders/s.fx", "fx")});
    env.root.write("C:\\Down\\Graficos HD.oiv", oiv);
    env.root.write("C:\\Down\\Coches.ZIP", build_zip({stored("car.rpf", "car")}));
    auto a = mods::analyze_local_mod(env.host(), "C:\\Down\\Graficos HD.oiv");
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->dest, "plugins");
    EXPECT_EQ(a->file_count, 2u);
    EXPECT_FALSE(env.exists(kScratch));
    auto r = mods::install_local_mod(env.host(), "C:\\Down\\Graficos HD.oiv", std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(env.read("plugins\\ReShade.asi"), "asi");
    EXPECT_EQ(env.read("plugins\\reshade-shaders\\s.fx"), "fx");
    EXPECT_FALSE(env.exists("plugins\\assembly.xml"));
    EXPECT_FALSE(env.exists(kScratch));
    r = mods::install_local_mod(env.host(), "C:\\Down\\Coches.ZIP", std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(env.read("mods\\car.rpf"), "car");
    auto m = mods::load_manifest(env.host(), kApp);
    // Manifest entries follow install order; "Graficos HD" slugs to "graficos-hd".
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].id, "local-graficos-hd");
    EXPECT_EQ(m[1].id, "local-coches");
}

// Single files count as one file and are classified by their own name. A .txt gives unknown, and
// "known" is false.
TEST(LocalMods, SingleFilesAndDestOverride) {
    ModEnv env;
    env.root.write("C:\\D\\mod.rpf", "rpf");
    env.root.write("C:\\D\\dxgi.dll", "dll");
    env.root.write("C:\\D\\notes.txt", "txt");
    auto a = mods::analyze_local_mod(env.host(), "C:\\D\\mod.rpf");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->dest, "mods");
    EXPECT_EQ(a->file_count, 1u);
    EXPECT_EQ(mods::analyze_local_mod(env.host(), "C:\\D\\dxgi.dll")->dest, "plugins");
    a = mods::analyze_local_mod(env.host(), "C:\\D\\notes.txt");
    EXPECT_EQ(json::compact(mods::to_json(*a)),
              R"({"name":"notes","dest":"unknown","kind":"No identificado","file_count":1,"known":false})");

    const std::string unknown = "No pudimos deducir dónde va este mod. Elige el destino a mano (mods, plugins o citizen).";
    // No override, "Plugins", an empty string and "unknown" are all refused with the same message.
    // Only the exact lowercase "plugins" below is accepted.
    for (std::optional<std::string> o : {std::optional<std::string>{}, std::optional<std::string>{"Plugins"},
                                         std::optional<std::string>{""}, std::optional<std::string>{"unknown"}}) {
        EXPECT_EQ(mods::install_local_mod(env.host(), "C:\\D\\notes.txt", o).error(), unknown);
        // Each refusal leaves no scratch folder behind.
        EXPECT_FALSE(env.exists(kScratch));
    }
    auto r = mods::install_local_mod(env.host(), "C:\\D\\notes.txt", std::string("plugins"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(env.read("plugins\\notes.txt"), "txt");
    // The same file again replaces the first install (same id).
    env.root.write("C:\\D\\notes.txt", "txt v2");
    // A second install from the same path has the same id, so it replaces the entry instead of
    // adding one.
    ASSERT_TRUE(mods::install_local_mod(env.host(), "C:\\D\\notes.txt", std::string("plugins")));
    EXPECT_EQ(env.read("plugins\\notes.txt"), "txt v2");
    EXPECT_EQ(mods::load_manifest(env.host(), kApp).size(), 1u);
    // No saved copy is expected of the first install's notes.txt under this id's backups folder.
    EXPECT_FALSE(env.exists(".tolvanique\\backups\\local-notes\\plugins\\notes.txt"));
}

// Covers the order of refusals and the scratch folder's life across commands.
TEST(LocalMods, RefusalsAndScratchLifeCycle) {
    ModEnv env;
    env.root.write("C:\\D\\mod.rpf", "rpf");
    env.fivem_running(true);
    // The install is refused while tasklist reports FiveM.exe, but the analysis below still runs.
    EXPECT_EQ(mods::install_local_mod(env.host(), "C:\\D\\mod.rpf", std::nullopt).error(),
              "Cierra FiveM antes de instalar mods.");
    EXPECT_TRUE(mods::analyze_local_mod(env.host(), "C:\\D\\mod.rpf"));
    env.fivem_running(false);

    // A path that does not exist: the system's text, not "Archivo inválido.".
    auto missing = mods::analyze_local_mod(env.host(), "C:\\D\\nope.rpf");
    ASSERT_FALSE(missing);
    // A missing path, folder-like or .zip, reports the system's error text, which carries "(os
    // error".
    EXPECT_NE(missing.error().find("(os error"), std::string::npos) << missing.error();
    auto missing_zip = mods::analyze_local_mod(env.host(), "C:\\D\\nope.zip");
    EXPECT_NE(missing_zip.error().find("(os error"), std::string::npos) << missing_zip.error();
    // Only the empty path gets the generic message.
    EXPECT_EQ(mods::analyze_local_mod(env.host(), "").error(), "Archivo inválido.");

    // A failed extraction leaves the scratch folder; the next preparation empties it.
    env.root.write("C:\\D\\broken.zip", "not a zip");
    auto bad = mods::install_local_mod(env.host(), "C:\\D\\broken.zip", std::nullopt);
    // rfind with position 0 tests only that the error starts with the prefix.
    EXPECT_EQ(bad.error().rfind("ZIP inválido: ", 0), 0u) << bad.error();
    // Plants a leftover as a failed extraction would leave one. Even an analysis of a single .rpf,
    // which unpacks nothing, clears the scratch folder first.
    env.write(std::string(kScratch) + "\\leftover.txt", "x");
    ASSERT_TRUE(mods::analyze_local_mod(env.host(), "C:\\D\\mod.rpf"));
    EXPECT_FALSE(env.exists(kScratch));

    // An empty folder installs nothing.
    env.root.mkdir("C:\\Empty");
    // An empty folder analyses to zero files but cannot be installed, even with an explicit
    // destination.
    EXPECT_EQ(mods::analyze_local_mod(env.host(), "C:\\Empty")->file_count, 0u);
    EXPECT_EQ(mods::install_local_mod(env.host(), "C:\\Empty", std::string("mods")).error(),
              "El paquete no contenía archivos instalables.");

    // Deleting FiveM.app on the real disk makes even an analysis fail, before any file is read.
    std::filesystem::remove_all(env.root.native(kApp));
    EXPECT_EQ(mods::analyze_local_mod(env.host(), "C:\\D\\mod.rpf").error(), "No encontramos tu instalación de FiveM.");
}

// A folder picked outside the emulated drives comes in host form: the
// analysis and the install join names onto it the Windows way and reach
// every file, those in subfolders too, and the uninstall takes them back.
TEST(LocalMods, HostFoldersAreReadWhole) {
    // Each case runs on its own machine and temporary folder, so installs never meet.
    struct Case {
        const char* what;
        std::vector<std::string> files;  // below the folder, '/'-separated
    };
    const std::vector<Case> cases = {
        {"files beside a subfolder", {"part_1.rpf", "part_2.rpf", "part_3.rpf", "sub/x.rpf"}},
        {"files only in subfolders", {"a/one.rpf", "b/c/two.rpf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModEnv env;
        TempDir d;
        for (const auto& f : c.files) d.write("lfm/" + f, "bytes of " + f);
        // The host-native path, not an emulated drive path, is what the functions receive.
        const std::string lfm = (d.path() / "lfm").string();
        const std::string n = std::to_string(c.files.size());
        auto a = mods::analyze_local_mod(env.host(), lfm);
        ASSERT_TRUE(a) << a.error();
        EXPECT_EQ(json::compact(mods::to_json(*a)),
                  R"j({"name":"lfm","dest":"mods","kind":"Pack RPF (gráficos, vehículos, texturas…)","file_count":)j" +
                      n + R"j(,"known":true})j");
        auto r = mods::install_local_mod(env.host(), lfm, std::nullopt);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, "«lfm» instalado — " + n +
                          " archivo(s) en mods\\ con copia de seguridad. Limpia la caché en «Optimizar» para que FiveM lo cargue.");
        // Turns a '/'-separated name into its place under mods, e.g. "b/c/two.rpf" into
        // "mods\b\c\two.rpf".
        auto in_mods = [](std::string f) {
            std::replace(f.begin(), f.end(), '/', '\\');
            return "mods\\" + f;
        };
        for (const auto& f : c.files) EXPECT_EQ(env.read(in_mods(f)), "bytes of " + f) << f;
        EXPECT_FALSE(env.exists(kScratch));
        // The manifest's count matches every file, those only in subfolders included.
        EXPECT_EQ(mods::load_manifest(env.host(), kApp).at(0).file_count, c.files.size());
        auto u = mods::uninstall_mod(env.host(), "local-lfm");
        ASSERT_TRUE(u) << u.error();
        for (const auto& f : c.files) {
            EXPECT_FALSE(env.exists(in_mods(f))) << f;
            // The uninstall removes the installed copies but never the player's source files.
            EXPECT_TRUE(std::filesystem::exists(d.path() / "lfm" / f)) << "the player's own " << f;
        }
        EXPECT_TRUE(mods::load_manifest(env.host(), kApp).empty());
    }
}

// Links to folders are followed once each: never into a folder the walk has
// already been through, so links back to "." or ".." end at once, and two
// links to one outside folder bring its files in once.
TEST(LocalMods, FolderLinksAreFollowedOnce) {
    namespace fs = std::filesystem;
    // Only three real files exist: a.rpf, sub\b.rpf and c.rpf in Extra.
    ModEnv env;
    env.root.write("C:\\Mods\\Loop\\a.rpf", "a");
    env.root.write("C:\\Mods\\Loop\\sub\\b.rpf", "b");
    env.root.write("C:\\Extra\\c.rpf", "c");
    // Relative targets resolve from the link's folder: "." in Loop and ".." in Loop\sub both name
    // Loop itself, which the walk has already entered.
    fs::create_directory_symlink(".", env.root.native("C:\\Mods\\Loop\\here1"));
    fs::create_directory_symlink(".", env.root.native("C:\\Mods\\Loop\\here2"));
    fs::create_directory_symlink("..", env.root.native("C:\\Mods\\Loop\\sub\\up"));
    // x1 and x2 both name Extra; the test expects its file only under x1.
    fs::create_directory_symlink(env.root.native("C:\\Extra"), env.root.native("C:\\Mods\\Loop\\x1"));
    fs::create_directory_symlink(env.root.native("C:\\Extra"), env.root.native("C:\\Mods\\Loop\\x2"));
    auto a = mods::analyze_local_mod(env.host(), "C:\\Mods\\Loop");
    ASSERT_TRUE(a) << a.error();
    // Three files: the loops add nothing and the second link to Extra adds nothing.
    EXPECT_EQ(a->file_count, 3u);
    auto r = mods::install_local_mod(env.host(), "C:\\Mods\\Loop", std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(env.read("mods\\a.rpf"), "a");
    EXPECT_EQ(env.read("mods\\sub\\b.rpf"), "b");
    EXPECT_EQ(env.read("mods\\x1\\c.rpf"), "c");
    for (const char* never : {"mods\\here1", "mods\\here2", "mods\\sub\\up", "mods\\x2"})
        EXPECT_FALSE(env.exists(never)) << never;
    EXPECT_EQ(mods::load_manifest(env.host(), kApp).at(0).file_count, 3u);
}

// Names that are no valid text, or hold a backslash (which a path would
// take for a separator), are refused by name, each escaped, and never taken
// for one another; nothing is installed.
TEST(LocalMods, NamesThatAreNoTextAreRefusedByName) {
    // A valid file sits beside the odd ones to show that the whole folder is refused, not just the
    // odd files.
    ModEnv env;
    env.root.write("C:\\Mods\\Odd\\ok.rpf", "ok");
    const auto folder = env.root.native("C:\\Mods\\Odd");
    std::filesystem::create_directories(folder / "sub");
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"a\xFF.rpf", "first"}, {"a\xFE.rpf", "second"}, {"sub/\xC3(.rpf", "third"}, {"b\\c.rpf", "fourth"}}) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
    }
    // The names are listed sorted by their escaped form. A byte outside valid text shows as \x and
    // two lowercase hex digits, a backslash shows as \x5c, and the path separator of the subfolder
    // shows as a plain backslash.
    const std::string refused =
        "Hay nombres de archivo que no son texto válido: «a\\xfe.rpf», «a\\xff.rpf», «b\\x5cc.rpf», «sub\\\\xc3(.rpf». "
        "Cámbiales el nombre y vuelve a intentarlo.";
    auto a = mods::analyze_local_mod(env.host(), "C:\\Mods\\Odd");
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), refused);
    auto r = mods::install_local_mod(env.host(), "C:\\Mods\\Odd", std::string("mods"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), refused);
    // Not even the mods folder is created.
    EXPECT_FALSE(env.exists("mods"));
    EXPECT_TRUE(mods::load_manifest(env.host(), kApp).empty());
}

}  // namespace

// Entry names no Windows folder holds (a stream of a file, a wildcard, a
// pipe, in a file's name or in a folder's on the way) stop the extraction
// with the system's invalid-name error and the entry's name, by either
// road: nothing reaches FiveM's folders, the player's file stays, and the
// next mod command starts from an empty scratch folder.
TEST(LocalMods, NamesWindowsRefusesStopTheExtraction) {
    // The refused name sits between one entry before it and one after. Both the local and the
    // catalogue road must stop at it.
    for (const std::string refused : {"stream/ads.rpf:hidden", "stream/q?mark.rpf", "stream/p|ipe.rpf", "stre?m/x.rpf"}) {
        const std::string zip =
            build_zip({stored("stream/ads.rpf", "A"), stored(refused, "R"), stored("stream/later.rpf", "L")});
        for (const bool local : {true, false}) {
            SCOPED_TRACE(refused + (local ? " local" : " catalogue"));
            ModEnv env;
            // The player's file has the same path as the archive's first entry, so an early
            // placement would show as a change.
            env.write("mods\\stream\\ads.rpf", "original");
            env.root.write("C:\\Down\\streams.zip", zip);
            const std::string scratch = local ? kScratch : ".tolvanique\\_tmp_install";
            auto r = local ? mods::install_local_mod(env.host(), "C:\\Down\\streams.zip", std::string("mods"))
                           : mods::install_downloaded_mod(env.host(), {"streams", "S", "1", "", "", "mods"}, zip);
            ASSERT_FALSE(r);
            // The error names the entry exactly as written in the archive, followed by the
            // system's text for EINVAL.
            EXPECT_EQ(r.error(), "No se pudo instalar " + refused + ": " + host::os_error(EINVAL).text());
            // An empty prefix lists every file in mods\stream: only the player's original may
            // remain.
            EXPECT_EQ(env.root.files_starting(env.app_path("mods\\stream"), ""),
                      (std::map<std::string, std::string>{{"ads.rpf", "original"}}));
            EXPECT_FALSE(env.exists(".tolvanique\\journal.json"));
            EXPECT_FALSE(env.exists(".tolvanique\\backups"));
            EXPECT_TRUE(mods::load_manifest(env.host(), kApp).empty());
            // What was unpacked before the refused name stays in the scratch
            // folder only, and goes with the next mod command.
            EXPECT_EQ(mods::uninstall_mod(env.host(), "streams").error(), "Ese mod no está instalado.");
            EXPECT_FALSE(env.exists(scratch));
            EXPECT_EQ(env.read("mods\\stream\\ads.rpf"), "original");
        }
    }
}
