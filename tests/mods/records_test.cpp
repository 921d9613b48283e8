/*
 * Tests the mod records: reading mods.json, writing it back through a temporary file, setting
 * damaged copies aside, counting missing files, validating install requests and checking record
 * paths and ids. Each test builds a fresh TempRoot or ModEnv, writes files through it, and calls
 * the mods functions with its host and kApp. It then compares the compact JSON answers or the raw
 * manifest bytes. Write and rename failures are injected on the host for one operation and one
 * path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include <cerrno>

#include "mod_env.hpp"
#include "mods/records.hpp"
#include "util/json.hpp"

using namespace tolv;
using namespace tolv::test;

namespace {

// Full path of the manifest on the test host. Failures are injected on this path plus ".tmp", so
// it must match where save_manifest puts its temporary file or the failure test would pass nothing
// through the injection.
const char* kManifestPath = "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app\\.tolvanique\\mods.json";

// The second file is backed up and the name holds quotes, so round trips and JSON output go
// through escaping. file_count 2 agrees with the two entries; only the id varies between callers.
mods::InstalledMod sample_mod(std::string id = "pack") {
    return {id, "Pack \"HD\"", "1.0", "mods", 2, {{"mods\\a.rpf", false}, {"mods\\sub\\b.rpf", true}}};
}

// With no data folder at all, both list answers are empty JSON arrays rather than errors.
TEST(ModManifest, NoDataFolderAnswersEmptyLists) {
    TempRoot root;
    EXPECT_EQ(json::compact(mods::installed_mods(root.host())), "[]");
    EXPECT_EQ(json::compact(mods::mods_integrity(root.host())), "[]");
}

// Manifests that break the record rules read as empty and stay as they are.
TEST(ModManifest, UnreadableManifestsReadAsEmptyAndAreLeftAlone) {
    // A valid mod, used only in the repeated-key case, so that rejection there can only come from
    // "mods" appearing twice and not from the record itself.
    const std::string good_mod =
        R"({"id":"a","name":"A","version":"1","dest":"mods","file_count":1,"files":[{"rel":"mods\\x","backed_up":false}]})";
    // Each case breaks one rule: encoding, JSON syntax, a missing or null field, a file_count that
    // is not a plain non-negative integer that fits in 64 bits, a key repeated within one object,
    // or a root of the wrong shape.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty file", ""},
        {"byte-order mark", "\xEF\xBB\xBF{\"mods\":[]}"},
        {"invalid UTF-8", "{\"mods\":[],\"x\":\"\xff\"}"},
        {"trailing comma", "{\"mods\":[],}"},
        {"text after the root", "{\"mods\":[]} x"},
        {"missing backed_up", R"({"mods":[{"id":"a","name":"A","version":"1","dest":"mods","file_count":1,"files":[{"rel":"x"}]}]})"},
        {"negative file_count", R"({"mods":[{"id":"a","name":"A","version":"1","dest":"mods","file_count":-1,"files":[]}]})"},
        {"fractional file_count", R"({"mods":[{"id":"a","name":"A","version":"1","dest":"mods","file_count":2.0,"files":[]}]})"},
        {"exponent file_count", R"({"mods":[{"id":"a","name":"A","version":"1","dest":"mods","file_count":1e2,"files":[]}]})"},
        {"file_count beyond 64 bits", R"({"mods":[{"id":"a","name":"A","version":"1","dest":"mods","file_count":18446744073709551616,"files":[]}]})"},
        {"null name", R"({"mods":[{"id":"a","name":null,"version":"1","dest":"mods","file_count":0,"files":[]}]})"},
        {"mods twice", "{\"mods\":[],\"mods\":[" + good_mod + "]}"},
        {"id twice", R"({"mods":[{"id":"a","id":"b","name":"A","version":"1","dest":"mods","file_count":0,"files":[]}]})"},
        {"root is an array of two", "[[],[]]"},
        {"root is null", "null"},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        // A fresh environment for each case, so one manifest cannot leak into the next.
        ModEnv env;
        env.write(".tolvanique\\mods.json", text);
        EXPECT_TRUE(mods::load_manifest(env.host(), kApp).empty());
        EXPECT_EQ(json::compact(mods::installed_mods(env.host())), "[]");
        // The rejected bytes are still there unchanged: loading and listing neither rewrite nor
        // remove them.
        EXPECT_EQ(env.manifest(), text);
    }
}

TEST(ModManifest, ExtraKeysAndArrayFormsAreReadAndRewrittenPlain) {
    ModEnv env;
    // Unknown keys are ignored, even an object with a repeated key inside an ignored field, fields
    // may come in any order, and a file entry may be the pair [rel, backed_up].
    env.write(".tolvanique\\mods.json",
              R"({"x":1,"mods":[{"files":[["mods\\a.rpf",true]],"file_count":7,"dest":"mods","version":"1","name":"A","id":"a","extra":{"id":5,"id":6}}],"y":[1,2]})");
    auto mods = mods::load_manifest(env.host(), kApp);
    ASSERT_EQ(mods.size(), 1u);
    EXPECT_EQ(mods[0].file_count, 7u);
    EXPECT_TRUE(mods[0].files[0].backed_up);
    ASSERT_TRUE(mods::save_manifest(env.host(), kApp, mods));
    // Saving drops the extra keys and writes the fixed key order with two-space indentation and no
    // trailing newline.
    EXPECT_EQ(env.manifest(),
              "{\n  \"mods\": [\n    {\n      \"id\": \"a\",\n      \"name\": \"A\",\n      \"version\": \"1\",\n"
              "      \"dest\": \"mods\",\n      \"file_count\": 7,\n      \"files\": [\n        {\n"
              "          \"rel\": \"mods\\\\a.rpf\",\n          \"backed_up\": true\n        }\n      ]\n    }\n  ]\n}");
    // Array form of the whole manifest and of a mod.
    env.write(".tolvanique\\mods.json", R"([[["b","B","2","plugins",0,[]]]])");
    // Fields are positional here in the order id, name, version, dest, file_count, files, so index
    // 3 is dest; the outer array holds the mod list.
    mods = mods::load_manifest(env.host(), kApp);
    ASSERT_EQ(mods.size(), 1u);
    EXPECT_EQ(mods[0].dest, "plugins");
}

TEST(ModManifest, EmptyListIsThreeLinesAndFolderIsCreated) {
    ModEnv env;
    ASSERT_TRUE(mods::save_manifest(env.host(), kApp, {}));
    // An empty list still writes the mods key, as an empty array.
    EXPECT_EQ(env.manifest(), "{\n  \"mods\": []\n}");
    auto round = mods::load_manifest(env.host(), kApp);
    EXPECT_TRUE(round.empty());
    // The quoted name and the nested backslash path must come back unchanged after a save and a
    // load.
    ASSERT_TRUE(mods::save_manifest(env.host(), kApp, {sample_mod()}));
    auto back = mods::load_manifest(env.host(), kApp);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].name, "Pack \"HD\"");
    EXPECT_EQ(back[0].files[1].rel, "mods\\sub\\b.rpf");
    // A successful save leaves no temporary file behind.
    EXPECT_FALSE(env.exists(".tolvanique\\mods.json.tmp"));
}

// The manifest is replaced through a temporary file: a write or rename that
// fails answers the system's text and leaves the old manifest whole.
TEST(ModManifest, FailedSaveLeavesTheOldManifest) {
    // The write of the temporary file and its rename over the manifest are made to fail in turn.
    for (auto op : {host::FsOp::Write, host::FsOp::Rename}) {
        ModEnv env;
        // A good manifest is saved first so that there is an old one to protect.
        ASSERT_TRUE(mods::save_manifest(env.host(), kApp, {sample_mod("old")}));
        const std::string before = env.manifest();
        // EACCES is errno 13, which is why the error text must carry "(os error 13)".
        env.host().inject_failure(op, std::string(kManifestPath) + ".tmp", EACCES);
        auto r = mods::save_manifest(env.host(), kApp, {sample_mod("new")});
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().find("(os error 13)"), std::string::npos) << r.error();
        EXPECT_EQ(env.manifest(), before);
        // In both cases no temporary file remains.
        EXPECT_FALSE(env.exists(".tolvanique\\mods.json.tmp"));
    }
}

// The manifest's files beside it that were set aside as damaged, with their bytes.
std::vector<std::string> damaged_manifests(const ModEnv& env) {
    std::vector<std::string> out;
    for (const auto& [name, bytes] : env.marker_files("mods.damaged-")) {
        // Every copy set aside keeps a .json extension.
        EXPECT_TRUE(name.ends_with(".json")) << name;
        out.push_back(bytes);
    }
    // Sorting makes the order depend only on the contents, not on how the folder was listed.
    std::sort(out.begin(), out.end());
    return out;
}

// A manifest that cannot be read (broken, too deep, too large, not UTF-8)
// reads as empty and stays as it is; the next save first sets it aside
// whole, and earlier ones set aside are never overwritten.
TEST(ModManifest, UnreadableManifestIsMovedAsideBeforeANewOneIsWritten) {
    // The deep case nests 100000 arrays, and "65u << 20" pads with 65 × 1048576 = 68157440 spaces.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"broken", "{broken"},
        {"nested 100000 deep", "{\"mods\":" + std::string(100000, '[') + std::string(100000, ']') + "}"},
        {"larger than any manifest", "{\"mods\":[],\"pad\":\"" + std::string(65u << 20, ' ') + "\"}"},
        {"not UTF-8", "{\"mods\":[],\"x\":\"\xff\"}"},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        ModEnv env;
        env.write(".tolvanique\\mods.json", text);
        EXPECT_TRUE(mods::load_manifest(env.host(), kApp).empty());
        // Comparing through EXPECT_TRUE keeps a 65 MiB string out of the failure message.
        EXPECT_TRUE(env.manifest() == text);
        // This save has to move the unreadable file aside before writing the new manifest.
        ASSERT_TRUE(mods::save_manifest(env.host(), kApp, {sample_mod()}));
        auto aside = damaged_manifests(env);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_TRUE(aside[0] == text);
        // The new manifest then loads with the single sample mod.
        EXPECT_EQ(mods::load_manifest(env.host(), kApp).size(), 1u);
        // Damaged again: a second file is set aside beside the first.
        env.write(".tolvanique\\mods.json", "{older");
        // A second damaged file must get a name of its own rather than replace the first copy.
        ASSERT_TRUE(mods::save_manifest(env.host(), kApp, {sample_mod()}));
        aside = damaged_manifests(env);
        ASSERT_EQ(aside.size(), 2u);
        EXPECT_TRUE(aside[0] == text || aside[1] == text);
        EXPECT_TRUE(aside[0] == "{older" || aside[1] == "{older");
        // A readable manifest is simply replaced.
        ASSERT_TRUE(mods::save_manifest(env.host(), kApp, {}));
        // Saving over a readable manifest adds no copy, so the count stays at two.
        EXPECT_EQ(damaged_manifests(env).size(), 2u);
    }
}

TEST(ModManifest, IntegrityCountsMissingFiles) {
    ModEnv env;
    // gone lists two files but only mods\a.rpf is written, so one is missing. folder's single
    // entry is a directory, which counts as present. empty lists no files.
    mods::InstalledMod gone = sample_mod("gone");
    mods::InstalledMod folder{"folder", "F", "1", "mods", 5, {{"mods\\dir", false}}};
    mods::InstalledMod empty{"empty", "E", "1", "mods", 3, {}};
    env.write("mods\\a.rpf", "x");
    env.root.mkdir(env.app_path("mods\\dir"));
    ASSERT_TRUE(mods::save_manifest(env.host(), kApp, {gone, folder, empty}));
    // total is the length of the files list, not file_count: folder claims 5 but reports 1, and
    // empty claims 3 but reports 0. Entries keep the manifest's order.
    EXPECT_EQ(json::compact(mods::mods_integrity(env.host())),
              R"([{"id":"gone","name":"Pack \"HD\"","ok":false,"missing":1,"total":2},)"
              R"({"id":"folder","name":"F","ok":true,"missing":0,"total":1},)"
              R"({"id":"empty","name":"E","ok":true,"missing":0,"total":0}])");
    // rfind from position 0 checks only the prefix: each entry begins with id, name and version in
    // that order.
    EXPECT_EQ(json::compact(mods::installed_mods(env.host())).rfind(R"([{"id":"gone","name":"Pack \"HD\"","version":"1.0")", 0), 0u);
}

TEST(ModInstallRequest, FormsAndIdRule) {
    // Six fields are required; size_mb is the extra key, and an empty sha256 string is accepted.
    const auto obj = nlohmann::json::parse(R"({"id":"m","name":"N","version":"1","url":"u","sha256":"","dest":"mods","size_mb":3})");
    struct Case {
        const char* what;
        nlohmann::json entry;
        bool ok;
        const char* reason;
    };
    auto with = [&](const char* key, nlohmann::json v) {
        auto e = obj;
        e[key] = v;
        return e;
    };
    // Keys are case-sensitive, so an "ID" key does not supply id.
    auto without_id = obj;
    without_id.erase("id");
    without_id["ID"] = "m";
    // The arrays must hold exactly the six required fields. An id must be a non-empty plain folder
    // name: not "..", and with no slash, backslash or colon.
    const std::vector<Case> cases = {
        {"object with an extra key", obj, true, ""},
        {"array of six", nlohmann::json::array({"m", "N", "1", "u", "", "mods"}), true, ""},
        {"array of five", nlohmann::json::array({"m", "N", "1", "u", ""}), false, "invalid length 5"},
        {"array of seven", nlohmann::json::array({"m", "N", "1", "u", "", "mods", "x"}), false, "invalid length 7"},
        {"number version", with("version", 2), false, "expected a string"},
        {"null sha256", with("sha256", nullptr), false, "invalid type: null"},
        {"id in capitals", without_id, false, "missing field `id`"},
        {"id of two dots", with("id", ".."), false, "plain folder name"},
        {"id with a backslash", with("id", "a\\b"), false, "plain folder name"},
        {"id with a slash", with("id", "a/b"), false, "plain folder name"},
        {"id with a colon", with("id", "c:x"), false, "plain folder name"},
        {"empty id", with("id", ""), false, "plain folder name"},
        {"a string", "x", false, "invalid type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = mods::read_install_req(c.entry);
        // The error text is printed when the outcome is not the expected one.
        ASSERT_EQ(bool(r), c.ok) << (r ? "" : r.error());
        if (!c.ok) {
            // Only a fragment of each reason is matched against the full message.
            EXPECT_NE(r.error().find(c.reason), std::string::npos) << r.error();
        } else {
            // Both accepted forms carry dest "mods".
            EXPECT_EQ(r->dest, "mods");
        }
    }
}

TEST(ModRecords, SafetyChecksOnRecordsFromTheManifest) {
    // A rel must lie inside dest, and dest is matched without regard to case.
    EXPECT_TRUE(mods::is_safe_rel("mods", "mods\\a.rpf"));
    EXPECT_TRUE(mods::is_safe_rel("mods", "MODS\\sub\\a.rpf"));
    // Rejected paths climb out with "..", start with a drive, a root or a UNC prefix, name another
    // folder, name dest itself, or are empty.
    for (const char* bad : {"mods\\..\\..\\x", "..\\x", "C:\\Windows\\x", "\\x", "plugins\\a.dll", "mods", "",
                            "\\\\srv\\share\\x", "mods\\..\\plugins\\x"})
        EXPECT_FALSE(mods::is_safe_rel("mods", bad)) << bad;
    auto m = sample_mod();
    EXPECT_TRUE(mods::is_safe_record(m));
    // is_safe_record rejects a record whose id or whose dest is "..", even when its files are
    // fine.
    m.id = "..";
    EXPECT_FALSE(mods::is_safe_record(m));
    m = sample_mod();
    m.dest = "..";
    EXPECT_FALSE(mods::is_safe_record(m));
}

// Ids whose backup folders are one folder: as NTFS compares names, not as
// lower-casing would, and as Win32 reads a folder on the way (one trailing
// dot dropped, spaces kept).
TEST(ModRecords, TwinsAreTheIdsThatShareABackupFolder) {
    // The Greek id with an accented letter tests case matching beyond ASCII.
    const std::vector<mods::InstalledMod> mods{sample_mod("pack"), sample_mod("modk"), sample_mod("σκιά")};
    struct Case {
        const char* id;
        std::optional<std::size_t> twin;
    } cases[] = {
        {"pack", std::nullopt},          // itself
        {"PACK", 0},                     // ASCII case
        {"Pack", 0},
        {"mod\u212A", std::nullopt},    // KELVIN SIGN stays apart from k
        {"MODK", 1},
        {"ΣΚΙΆ", 2},                     // Greek upper case
        {"σκιά2", std::nullopt},
        {"pack.", 0},                    // the dot goes
        {"PACK.", 0},
        {"pack..", std::nullopt},        // one dot only: "pack."
        {"pack ", std::nullopt},         // a space stays
        {"pack. ", std::nullopt},
        {".pack", std::nullopt},
    };
    // folder_twin answers the index of another mod whose id shares its backup folder, or nullopt;
    // an identical id is not a twin. The guillemets make trailing spaces visible in failures.
    for (const auto& c : cases) EXPECT_EQ(mods::folder_twin(mods, c.id), c.twin) << "«" << c.id << "»";
}

}  // namespace
