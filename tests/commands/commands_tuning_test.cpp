// The tuning rows through the real dispatcher: classes, argument reading and
// the answers' JSON as the page receives them.
#include <gtest/gtest.h>

#include <future>

#include "commands/app_context.hpp"
#include "commands/dispatch.hpp"
#include "dispatch_support.hpp"
#include "support/temp_root.hpp"

namespace tolv::commands {
namespace {

constexpr std::uint64_t GiB = 1ull << 30;
constexpr const char* kSettings = "C:\\Users\\player\\AppData\\Roaming\\CitizenFX\\gta5_settings.xml";
constexpr const char* kFivemExe = "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.exe";

class TuningCommands : public test::CommandFixture {
};

TEST_F(TuningCommands, HardwareRows) {
    // The machine has one discrete adapter with 8 GiB of dedicated memory, 8 logical processors
    // and 16 GiB of RAM. The byte counts come back as whole GB: vram_gb 8 and ram_gb 16.
    t.machine({{"adapters", {{{"description", "NVIDIA GeForce RTX 3070"}, {"dedicated_video_memory", 8 * GiB}, {"vendor_id", 4318}, {"software", false}}}},
               {"cpu", {{"brand", "Ryzen 7"}, {"logical_processors", 8}}},
               {"memory_bytes", 16 * GiB}});
    // tasklist shows two overlay processes. diagnose reports them by display label, in a different
    // order from the tasklist output.
    t.logging_tool("tasklist", "\"MSIAfterburner.exe\",\"1\"\r\n\"RTSS.exe\",\"2\"\r\n");
    EXPECT_EQ(call("detect_hardware"),
              R"({"ok":{"cpu":"Ryzen 7","cores":8,"ram_gb":16,"gpu":"NVIDIA GeForce RTX 3070","vram_gb":8,"gpu_discrete":true}})");
    EXPECT_EQ(call("diagnose"),
              R"({"ok":{"gpu":"NVIDIA GeForce RTX 3070","gpu_vendor":"nvidia","vram_gb":8,"ram_gb":16,"cores":8,"gpu_ok":true,"ram_ok":true,"cores_ok":true,"overlays":["RivaTuner Statistics Server","MSI Afterburner"]}})");
    // This machine scores 86, which gives the ultra preset. The reason joins GPU, VRAM, RAM and
    // cores with middle dots.
    EXPECT_EQ(call("recommend_preset"),
              R"({"ok":{"preset":"ultra","score":86,"reason":"NVIDIA GeForce RTX 3070 · 8 GB VRAM · 16 GB RAM · 8 núcleos"}})");
}

TEST_F(TuningCommands, GraphicsRows) {
    // With no settings file, reading gives an empty object and restore fails because there is no
    // backup.
    t.logging_tool("tasklist", "INFO: No tasks are running which match the specified criteria.\r\n");
    EXPECT_EQ(call("settings_state"),
              R"({"ok":{"exists":false,"has_backup":false,"path":"C:\\Users\\player\\AppData\\Roaming\\CitizenFX\\gta5_settings.xml"}})");
    EXPECT_EQ(call("read_graphics_settings"), R"({"ok":{}})");
    EXPECT_EQ(call("restore_graphics"), R"({"err":"No hay copia de seguridad para restaurar."})");

    t.write(kSettings, "<a><MSAA value=\"0\"/><DoF value=\"true\"/><CityDensity value=\"0.1\"/></a>");
    EXPECT_EQ(call("apply_graphics_preset", {{"preset", "ultra"}}), R"({"ok":"ultra"})");
    EXPECT_EQ(call("apply_graphics_custom", {{"settings", {{"DoF", "false"}, {"Nope", "1"}}}}), R"({"ok":1})");
    // The preset rewrote MSAA to 2 and CityDensity to "1.000000". The custom apply then changed
    // only DoF and answered 1, because the unknown key "Nope" was not counted.
    EXPECT_EQ(call("read_graphics_settings"), R"({"ok":{"MSAA":"2","DoF":"false","CityDensity":"1.000000"}})");
    EXPECT_EQ(call("apply_graphics_preset", {{"preset", "extremo"}}), R"({"err":"Preset desconocido"})");
    // A non-string value inside settings fails argument reading.
    EXPECT_TRUE(call("apply_graphics_custom", {{"settings", {{"DoF", 1}}}})
                    .starts_with(R"({"err":"invalid args `settings` for command `apply_graphics_custom`: )"));
    // Restore brings back the exact text from before the first apply, and has_backup stays true
    // afterwards.
    EXPECT_EQ(call("restore_graphics"), R"({"ok":null})");
    EXPECT_EQ(t.read(kSettings), "<a><MSAA value=\"0\"/><DoF value=\"true\"/><CityDensity value=\"0.1\"/></a>");
    EXPECT_EQ(call("settings_state"),
              R"({"ok":{"exists":true,"has_backup":true,"path":"C:\\Users\\player\\AppData\\Roaming\\CitizenFX\\gta5_settings.xml"}})");
}

TEST_F(TuningCommands, GameModeRows) {
    t.write(kFivemExe, "MZ");
    t.write("C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app\\CitizenFX.ini", "");
    t.logging_tool("tasklist", "\"Telegram.exe\",\"1\"\r\n\"chrome.exe\",\"2\"\r\n");
    t.logging_tool("taskkill");
    t.logging_tool("powercfg", "Power Scheme GUID: 8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c  (High performance)\r\n");

    EXPECT_EQ(call("game_mode_status"), R"({"ok":false})");
    // list_bg_apps answers each running app with a label, in a different order from the tasklist
    // output.
    EXPECT_EQ(call("list_bg_apps"),
              R"({"ok":[{"name":"chrome.exe","label":"Google Chrome"},{"name":"Telegram.exe","label":"Telegram"}]})");
    EXPECT_EQ(call("enable_game_mode"),
              R"({"err":"invalid args `kill` for command `enable_game_mode`: command enable_game_mode missing required key kill"})");
    // kill is required. With it given, both named apps are reported closed and no notes are added.
    EXPECT_EQ(call("enable_game_mode", {{"kill", {"Telegram.exe", "chrome.exe"}}}),
              R"({"ok":{"active":true,"power_plan":true,"game_mode":true,"fullscreen_opt":true,"closed":["Telegram.exe","chrome.exe"],"notes":[]}})");
    // Enabling game mode leaves a value named by the game exe path under the current user's
    // AppCompatFlags Layers key. game_mode_status follows this state, and disabling removes the
    // value.
    auto flag = t.host().reg_read(host::Hive::CurrentUser,
                                  "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers", kFivemExe);
    ASSERT_TRUE(flag);
    EXPECT_EQ(call("game_mode_status"), R"({"ok":true})");
    EXPECT_EQ(call("disable_game_mode"), R"({"ok":true})");
    EXPECT_EQ(call("game_mode_status"), R"({"ok":false})");
    EXPECT_FALSE(t.host().reg_read(host::Hive::CurrentUser,
                                   "Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers", kFivemExe));
}

}  // namespace
}  // namespace tolv::commands
