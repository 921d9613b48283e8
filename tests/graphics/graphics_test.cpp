/*
 * Tests for the graphics settings module, which finds one game settings XML file under the Roaming
 * application data folder, reads known settings by scanning its text, and rewrites values in
 * place. The tests run against a TempRoot fake host whose machine description, files, tool scripts
 * and injected filesystem failures they control. Each apply path is checked for its order of
 * steps: a running-game check through a fake tasklist, path and file existence, value checks, a
 * one-time backup beside the file, a UTF-8 read, then a write that leaves no temporary file
 * behind. Restore copies the backup back and skips the process check.
 */
#include "graphics/graphics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "support/temp_root.hpp"

namespace tolv::graphics {
namespace {

// The settings path the host derives from the default fake machine; tests compare it as an exact
// string, backslashes included.
constexpr const char* kSettings = "C:\\Users\\player\\AppData\\Roaming\\CitizenFX\\gta5_settings.xml";
// The settings path with a suffix appended, so the backup sits in the same folder; SettingsPaths
// checks that graphics_backup_path gives exactly this.
constexpr const char* kBackup = "C:\\Users\\player\\AppData\\Roaming\\CitizenFX\\gta5_settings.xml.tolvanique-bak";

// A settings file with the awkward parts: a byte order mark, CRLF line ends,
// a longer name that begins with MSAA before MSAA itself, a start tag spread
// over lines, a second TextureQuality, a tag without a value of its own and
// a setting the launcher does not know.
const std::string kFixture =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<Settings>\r\n"
    "  <version value=\"27\" />\r\n"
    "  <graphics>\r\n"
    "    <Tessellation value=\"1\" />\r\n"
    "    <MSAAQuality value=\"7\" />\r\n"
    "    <TextureQuality value=\"0\" />\r\n"
    "    <TextureQuality value=\"9\" />\r\n"
    "    <ShadowQuality\r\n"
    "      value=\"1\"\r\n"
    "    />\r\n"
    "    <MSAA value=\"4\"/>\r\n"
    "    <GrassQuality\tvalue=\"3\" />\r\n"
    "    <FXAA_Enabled value=\"false\" />\r\n"
    "    <LodScale />\r\n"
    "    <PostFX value=\"2\" />\r\n"
    "    <CityDensity value=\"0.250000\" />\r\n"
    "    <DoF value=\"true\" />\r\n"
    "    <Unknown value=\"x\" />\r\n"
    "  </graphics>\r\n"
    "</Settings>\r\n";

// Applies each edit once, at its first match only, in list order, so a later edit searches text
// that earlier edits already changed. Throwing when a pattern is absent stops a stale expectation
// from passing silently. Example: value="1" followed by CRLF, four spaces and "/>" skips
// Tessellation, whose "/>" is on the same line, and hits the multi-line ShadowQuality tag.
std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& edits) {
    for (const auto& [from, to] : edits) {
        auto at = text.find(from);
        if (at == std::string::npos) throw std::runtime_error("fixture lacks " + from);
        text.replace(at, from.size(), to);
    }
    return text;
}

class GraphicsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // tasklist answers for FiveM only while the test says it runs.
        t.tool("tasklist",
               "{ printf '%s' 'tasklist'; for a in \"$@\"; do printf '\\t%s' \"$a\"; done; printf '\\n'; } >> \"$TOLV_TOOL_LOG\"\n"
               "if [ -f '" + (t.root() / "fivem-running").string() + "' ]; then\n"
               "  printf '\"FiveM.exe\",\"4242\",\"Console\",\"1\",\"900,000 K\"\\r\\n'\n"
               "else\n"
               "  printf 'INFO: No tasks are running which match the specified criteria.\\r\\n'\n"
               "fi");
    }
    // The tasklist script checks for this marker file, so the game counts as running until the
    // test deletes it.
    void fivem_running() { std::ofstream(t.root() / "fivem-running") << 1; }
    // Replaces the whole machine description with one whose environment holds only LOCALAPPDATA;
    // the tests then see no settings path, so every call that needs one fails or reports nothing.
    void no_appdata() { t.machine({{"environment", {{"LOCALAPPDATA", "C:\\Users\\player\\AppData\\Local"}}}}); }

    // Holds the temporary root, the fake host and the tool log; gtest builds a fresh fixture for
    // each test.
    test::TempRoot t;
};

// find_setting_value returns the begin and end offsets of the value inside the text, or nothing.
// The cases pin its rules: the name must match exactly and be followed by white space or a slash,
// only the first element with that name is looked at even when it has no value, a quoted '>' does
// not end the tag, and an unclosed quote gives nothing.
TEST(SettingValue, ElementRule) {
    struct Case {
        const char* what;
        std::string text;
        const char* name;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"slash right after the name", "<DoF/ value=\"1\">", "DoF", "1"},
        {"line feed after the name", "<DoF\nvalue=\"true\"/>", "DoF", "true"},
        {"carriage return after the name", "<DoF\rvalue=\"a\"/>", "DoF", "a"},
        {"tab after the name", "<DoF\tvalue=\"b\"/>", "DoF", "b"},
        {"longer name first", "<MSAAQuality value=\"7\"/><MSAA value=\"2\"/>", "MSAA", "2"},
        {"text ends right after the name", "<x value=\"1\"/><DoF", "DoF", std::nullopt},
        {"case matters", "<dof value=\"1\"/>", "DoF", std::nullopt},
        {"only the first element counts", "<DoF/><DoF value=\"1\"/>", "DoF", std::nullopt},
        {"first of two with values", "<DoF value=\"1\"/><DoF value=\"2\"/>", "DoF", "1"},
        {"no closing quote", "<DoF value=\"1", "DoF", std::nullopt},
        {"empty value", "<DoF value=\"\"/>", "DoF", ""},
        {"value with entities kept as stored", "<DoF value=\"a&amp;b\"/>", "DoF", "a&amp;b"},
        {"a tag without a value never takes the next one's", "<LodScale /><PostFX value=\"2\"/>", "LodScale",
         std::nullopt},
        {"a quoted '>' does not end the tag", "<DoF note=\"a>b\" value=\"5\"/>", "DoF", "5"},
        {"an open tag at the end still finds its value", "<DoF value=\"3\"", "DoF", "3"},
    };
    for (const auto& c : cases) {
        auto r = find_setting_value(c.text, c.name);
        std::optional<std::string> got;
        // Turns the offset pair into the value text; an empty optional means no value was found,
        // which differs from an empty value.
        if (r) got = c.text.substr(r->first, r->second - r->first);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

// set_setting_value rewrites only the bytes between the quotes of the first matching element and
// keeps doubled spaces and other attributes; a name absent from the text leaves it untouched
// rather than adding an element.
TEST(SettingValue, EditKeepsEverythingElse) {
    std::string text = "<a><MSAAQuality value=\"7\"/>\n<MSAA  value=\"4\" extra=\"y\"/></a>";
    set_setting_value(text, "MSAA", "16");
    EXPECT_EQ(text, "<a><MSAAQuality value=\"7\"/>\n<MSAA  value=\"16\" extra=\"y\"/></a>");
    set_setting_value(text, "Missing", "1");
    EXPECT_EQ(text, "<a><MSAAQuality value=\"7\"/>\n<MSAA  value=\"16\" extra=\"y\"/></a>");
}

TEST(SettingsPaths, BackupBesideTheFile) {
    EXPECT_EQ(graphics_backup_path(kSettings), kBackup);
}

// The path comes from the environment alone, so it is known before the file exists; has_backup
// only asks whether something exists at the backup path.
TEST_F(GraphicsTest, SettingsState) {
    EXPECT_EQ(settings_state(t.host()).path, std::optional<std::string>(kSettings));
    EXPECT_FALSE(settings_state(t.host()).exists);
    t.write(kSettings, kFixture);
    EXPECT_TRUE(settings_state(t.host()).exists);
    EXPECT_FALSE(settings_state(t.host()).has_backup);
    t.mkdir(kBackup);  // a folder of that name counts
    EXPECT_TRUE(settings_state(t.host()).has_backup);

    // Without a settings path, both flags are false as well.
    no_appdata();
    SettingsState s = settings_state(t.host());
    EXPECT_FALSE(s.exists);
    EXPECT_FALSE(s.has_backup);
    EXPECT_EQ(s.path, std::nullopt);
}

// Only names the module knows come back, each with its first element's value: TextureQuality gives
// 0, not the later 9. LodScale has no value of its own and is left out, and version and Unknown
// are skipped. Order is not promised, so both lists are sorted before comparing.
TEST_F(GraphicsTest, ReadKnownSettings) {
    t.write(kSettings, kFixture);
    std::vector<std::pair<std::string, std::string>> want = {
        {"TextureQuality", "0"}, {"ShadowQuality", "1"}, {"MSAA", "4"},        {"Tessellation", "1"},
        {"GrassQuality", "3"},   {"PostFX", "2"},        {"FXAA_Enabled", "false"}, {"DoF", "true"},
        {"CityDensity", "0.250000"},
    };
    auto got = read_graphics_settings(t.host());
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
}

TEST_F(GraphicsTest, ReadGivesNothingWhenUnreadable) {
    EXPECT_TRUE(read_graphics_settings(t.host()).empty());  // no file
    t.write(kSettings, "<DoF value=\"\xFF\"/>");
    EXPECT_TRUE(read_graphics_settings(t.host()).empty());  // not UTF-8
    t.write(kSettings, kFixture);
    no_appdata();
    EXPECT_TRUE(read_graphics_settings(t.host()).empty());
}

TEST_F(GraphicsTest, PresetIsByteExactAndBacksUpOnce) {
    t.write(kSettings, kFixture);
    // On success the call returns the preset name it applied.
    auto r = apply_graphics_preset(t.host(), "ultra");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "ultra");
    // Ultra changes six values and leaves Tessellation, PostFX and DoF as they were; the byte
    // order mark, the CRLF endings and the tag split over lines all survive because only value
    // bytes change.
    const std::string ultra = replaced(kFixture, {{"<TextureQuality value=\"0\"", "<TextureQuality value=\"2\""},
                                                  {"value=\"1\"\r\n    />", "value=\"3\"\r\n    />"},
                                                  {"<MSAA value=\"4\"", "<MSAA value=\"2\""},
                                                  {"<GrassQuality\tvalue=\"3\"", "<GrassQuality\tvalue=\"2\""},
                                                  {"<FXAA_Enabled value=\"false\"", "<FXAA_Enabled value=\"true\""},
                                                  {"<CityDensity value=\"0.250000\"", "<CityDensity value=\"1.000000\""}});
    EXPECT_EQ(t.read(kSettings), ultra);
    // The backup holds the file as it was before this first apply.
    EXPECT_EQ(t.read(kBackup), kFixture);

    // A second apply keeps the backup as it was before the first.
    ASSERT_TRUE(apply_graphics_preset(t.host(), "competitivo"));
    EXPECT_EQ(t.read(kBackup), kFixture);
    EXPECT_EQ(t.read(kSettings),
              replaced(kFixture, {{"<TextureQuality value=\"0\"", "<TextureQuality value=\"1\""},
                                  {"value=\"1\"\r\n    />", "value=\"0\"\r\n    />"},
                                  {"<MSAA value=\"4\"", "<MSAA value=\"0\""},
                                  {"<GrassQuality\tvalue=\"3\"", "<GrassQuality\tvalue=\"0\""},
                                  {"<FXAA_Enabled value=\"false\"", "<FXAA_Enabled value=\"true\""},
                                  {"<CityDensity value=\"0.250000\"", "<CityDensity value=\"0.000000\""}}));

    ASSERT_TRUE(apply_graphics_preset(t.host(), "balanceado"));
    auto now = read_graphics_settings(t.host());
    // Copying into a map gives lookup by name for the checks below.
    std::map<std::string, std::string> m(now.begin(), now.end());
    EXPECT_EQ(m["CityDensity"], "0.500000");
    EXPECT_EQ(m["ShadowQuality"], "1");
    EXPECT_EQ(m["GrassQuality"], "1");
    // After a successful write, no temporary file is left beside the settings.
    EXPECT_FALSE(t.exists(std::string(kSettings) + ".tolvanique-tmp"));
}

// Names match with exact case, so texturequality and Bogus do not count; a known name counts even
// when the file bytes do not change.
TEST_F(GraphicsTest, CustomValues) {
    t.write(kSettings, kFixture);
    std::map<std::string, std::string> edits = {
        {"MSAA", "8"}, {"texturequality", "3"}, {"Bogus", "1"}, {"VSync", "2"}, {"LodScale", "0.9"}, {"DoF", "false"},
    };
    auto r = apply_graphics_custom(t.host(), edits);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 4u);  // MSAA, VSync (not in the file), LodScale (no value of its own), DoF
    EXPECT_EQ(t.read(kSettings), replaced(kFixture, {{"<MSAA value=\"4\"", "<MSAA value=\"8\""},
                                                     {"<DoF value=\"true\"", "<DoF value=\"false\""}}));
    EXPECT_EQ(t.read(kBackup), kFixture);
}

// Even an empty edit set makes the backup and rewrites the file, leaving it byte for byte the
// same.
TEST_F(GraphicsTest, EmptyCustomStillBacksUpAndRewrites) {
    t.write(kSettings, kFixture);
    auto r = apply_graphics_custom(t.host(), {});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0u);
    EXPECT_EQ(t.read(kSettings), kFixture);
    EXPECT_EQ(t.read(kBackup), kFixture);
}

TEST_F(GraphicsTest, UnsafeValuesAreRefusedBeforeAnything) {
    t.write(kSettings, kFixture);
    // Each bad value holds one refused kind: a double quote, '<', '&', a line feed, a NUL (built
    // with an explicit length so the string keeps it), DEL, and a two-byte UTF-8 control
    // character. Neither the file nor the backup is touched, so this check runs before the backup.
    for (const std::string& bad : std::vector<std::string>{"2\" onload=\"x", "<evil/>", "&amp;", "1\n", std::string("1\0", 2), "\x7f", "a\xC2\x85"}) {
        // The valid MSAA edit in the same call shows that one bad value refuses the whole set.
        auto r = apply_graphics_custom(t.host(), {{"MSAA", "2"}, {"ShadowQuality", bad}});
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(),
                  "Valor no válido para ShadowQuality: no puede contener comillas dobles, \"<\", \"&\" ni caracteres "
                  "de control.");
        EXPECT_EQ(t.read(kSettings), kFixture);
        EXPECT_FALSE(t.exists(kBackup));
    }
    // Names the launcher does not know are never written, so their values do not matter.
    auto r = apply_graphics_custom(t.host(), {{"Unknown", "\"<&"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0u);
    // Plain numbers, words and non-ASCII text pass.
    r = apply_graphics_custom(t.host(), {{"PostFX", "1.5e-3 alto ñ>"}});
    ASSERT_TRUE(r);
    EXPECT_NE(t.read(kSettings).find("<PostFX value=\"1.5e-3 alto ñ>\""), std::string::npos);
}

// Each error below appears only after the conditions checked before it are cleared, so the test
// fixes their order.
TEST_F(GraphicsTest, ErrorsInOrder) {
    // FiveM running wins over everything.
    fivem_running();
    no_appdata();
    EXPECT_EQ(apply_graphics_preset(t.host(), "ultra").error(), "Cierra FiveM antes de cambiar los gráficos.");
    EXPECT_EQ(apply_graphics_custom(t.host(), {}).error(), "Cierra FiveM antes de cambiar los gráficos.");
    // The process check runs tasklist filtered on the game's image name, with CSV output and no
    // header.
    EXPECT_NE(std::find(t.tool_log().begin(), t.tool_log().end(),
                        "tasklist\t/FI\tIMAGENAME eq FiveM.exe\t/FO\tCSV\t/NH"),
              t.tool_log().end());
    std::filesystem::remove(t.root() / "fivem-running");

    EXPECT_EQ(apply_graphics_preset(t.host(), "ultra").error(), "No se encontró la carpeta de ajustes.");
    EXPECT_EQ(apply_graphics_custom(t.host(), {}).error(), "No se encontró la carpeta de ajustes.");
    // An empty machine description brings the settings path back while the file is still missing.
    t.machine(nlohmann::json::object());

    EXPECT_EQ(apply_graphics_preset(t.host(), "ultra").error(), "Aún no hay ajustes de FiveM. Abre FiveM al menos una vez.");
    // A value that would be refused still gets the missing-file error, so file existence is
    // checked before values.
    EXPECT_EQ(apply_graphics_custom(t.host(), {{"MSAA", "<"}}).error(),
              "Aún no hay ajustes de FiveM. Abre FiveM al menos una vez.");

    t.write(kSettings, kFixture);
    // Any operation on the backup path fails, so the backup step fails and the settings file stays
    // as it was.
    t.host().inject_failure(host::FsOp::Any, kBackup, EACCES);
    auto r = apply_graphics_preset(t.host(), "ultra");
    EXPECT_EQ(r.error(), "No se pudo respaldar: " + host::os_error(EACCES).text());
    EXPECT_EQ(t.read(kSettings), kFixture);
    t.host().clear_failures();

    // A read failure on the settings file surfaces as the bare OS error text.
    t.host().inject_failure(host::FsOp::Read, kSettings, EIO);
    EXPECT_EQ(apply_graphics_preset(t.host(), "ultra").error(), host::os_error(EIO).text());
    EXPECT_EQ(t.read(kBackup), kFixture);  // made before the read
    t.host().clear_failures();

    // Preset names match with exact case.
    EXPECT_EQ(apply_graphics_preset(t.host(), "Ultra").error(), "Preset desconocido");
    EXPECT_EQ(t.read(kSettings), kFixture);

    // A failed rename at the settings path fails both apply paths with the OS error text.
    t.host().inject_failure(host::FsOp::Rename, kSettings, ENOSPC);
    EXPECT_EQ(apply_graphics_preset(t.host(), "ultra").error(), host::os_error(ENOSPC).text());
    EXPECT_EQ(apply_graphics_custom(t.host(), {{"MSAA", "1"}}).error(), host::os_error(ENOSPC).text());
    EXPECT_EQ(t.read(kSettings), kFixture);  // the old file stays whole
    EXPECT_FALSE(t.exists(std::string(kSettings) + ".tolvanique-tmp"));
}

// The trailing bytes are not valid UTF-8; the backup is already written when decoding fails, and
// the settings file stays unchanged.
TEST_F(GraphicsTest, InvalidUtf8FileIsRefusedAfterTheBackup) {
    const std::string bad = "<MSAA value=\"1\"/>\xC0\xAF";
    t.write(kSettings, bad);
    EXPECT_EQ(apply_graphics_preset(t.host(), "ultra").error(), "stream did not contain valid UTF-8");
    EXPECT_EQ(t.read(kBackup), bad);
    EXPECT_EQ(t.read(kSettings), bad);
}

TEST_F(GraphicsTest, Restore) {
    // With no backup yet, restore fails with its own message.
    EXPECT_EQ(restore_graphics(t.host()).error(), "No hay copia de seguridad para restaurar.");
    t.write(kSettings, kFixture);
    ASSERT_TRUE(apply_graphics_preset(t.host(), "ultra"));
    ASSERT_NE(t.read(kSettings), kFixture);

    fivem_running();  // restoring does not look at FiveM
    // Restore puts the backup's bytes in place and keeps the backup.
    ASSERT_TRUE(restore_graphics(t.host()));
    EXPECT_EQ(t.read(kSettings), kFixture);
    EXPECT_EQ(t.read(kBackup), kFixture);

    // A deleted settings file comes back too.
    std::filesystem::remove(t.native(kSettings));
    ASSERT_TRUE(restore_graphics(t.host()));
    EXPECT_EQ(t.read(kSettings), kFixture);

    // A rename failure at the settings path also fails restore with the OS error text.
    t.host().inject_failure(host::FsOp::Rename, kSettings, EACCES);
    EXPECT_EQ(restore_graphics(t.host()).error(), host::os_error(EACCES).text());
    t.host().clear_failures();

    no_appdata();
    // With no path, restore's message differs from the one the apply paths give.
    EXPECT_EQ(restore_graphics(t.host()).error(), "Sin ruta de ajustes");
}

// A backup is made whenever none exists. Deleting it makes the next apply copy the current,
// already edited file, not the original.
TEST_F(GraphicsTest, DeletedBackupIsMadeAgainFromTheCurrentFile) {
    t.write(kSettings, kFixture);
    ASSERT_TRUE(apply_graphics_custom(t.host(), {{"DoF", "false"}}));
    std::string after = t.read(kSettings);
    std::filesystem::remove(t.native(kBackup));
    ASSERT_TRUE(apply_graphics_custom(t.host(), {{"DoF", "true"}}));
    EXPECT_EQ(t.read(kBackup), after);
}

}  // namespace
}  // namespace tolv::graphics
