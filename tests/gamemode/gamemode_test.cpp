/*
 * Tests the Game Mode switch: choosing a power scheme from powercfg output, reading and writing
 * the JSON state file that saves the player's earlier settings, and enable_game_mode,
 * disable_game_mode and game_mode_status against an emulated Windows host. The fixture installs a
 * shell powercfg that keeps its active scheme in files under power/, plus a logging taskkill, so
 * each test can check both the scheme left active and the exact tool calls. The state file links
 * the two switches: switching on saves the previous scheme, Game Bar values and FiveM path, and
 * switching off restores them and writes an inactive state. Later tests cover damaged state, lock
 * contention, failed writes and power cuts.
 */
#include "gamemode/gamemode.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "commands/forwarding_host.hpp"
#include "support/flock_waiters.hpp"
#include "support/power_cut.hpp"
#include "support/temp_root.hpp"

namespace tolv::gamemode {
namespace {

namespace fs = std::filesystem;

// Scheme GUIDs exactly as the fake powercfg prints them; active() is compared against these.
constexpr const char* kBalanced = "381b4222-f694-41f0-9685-ff5bb260df2e";
constexpr const char* kHigh = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
constexpr const char* kUltimate = "e9a42b02-d5df-448d-aa00-03f14749eb61";
// Path where the state file is expected. Its .tmp sibling and the tolvanique-gamemode.lock file
// sit in the same folder.
constexpr const char* kStatePath = "C:\\Users\\player\\AppData\\Local\\tolvanique-gamemode.json";
constexpr const char* kFivem = "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.exe";
constexpr const char* kGameBar = "HKEY_CURRENT_USER\\Software\\Microsoft\\GameBar";
// The value named after FiveM's path under this key holds the flag string that switching on
// rewrites and switching off deletes.
constexpr const char* kLayers = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

// A listing in powercfg /list form with Balanced marked active. The Ultimate line is optional so
// the fallback to High performance can be tested.
std::string scheme_list(bool with_ultimate) {
    std::string s =
        "\r\nExisting Power Schemes (* Active)\r\n-----------------------------------\r\n"
        "Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced) *\r\n"
        "Power Scheme GUID: 8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c  (High performance)\r\n";
    if (with_ultimate) s += "Power Scheme GUID: e9a42b02-d5df-448d-aa00-03f14749eb61  (Ultimate Performance)\r\n";
    return s;
}

// A machine with a powercfg that remembers the active scheme, and a
// taskkill; both log their arguments.
class GameModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(power_dir());
        list(scheme_list(true));
        set_active(kBalanced);
        std::string dir = power_dir().string();
        // The script logs its arguments, prints the list file for /list, and prints the active
        // file for /getactivescheme, upper-cased when the upper flag exists. For /setactive it
        // writes its second argument unless the stubborn flag exists. It always exits 0, so
        // failures show only in what it prints.
        t.tool("powercfg",
               "S='" + dir + "'\n"
               "{ printf '%s' 'powercfg'; for a in \"$@\"; do printf '\\t%s' \"$a\"; done; printf '\\n'; } >> \"$TOLV_TOOL_LOG\"\n"
               "case \"$1\" in\n"
               "  /list) cat \"$S/list\" ;;\n"
               "  /getactivescheme)\n"
               "    a=$(cat \"$S/active\")\n"
               "    [ -f \"$S/upper\" ] && a=$(printf '%s' \"$a\" | tr a-z A-Z)\n"
               "    printf 'Power Scheme GUID: %s  (Current)\\r\\n' \"$a\" ;;\n"
               "  /setactive) [ -f \"$S/stubborn\" ] || printf '%s' \"$2\" > \"$S/active\" ;;\n"
               "esac\n"
               "exit 0");
        // Answers SUCCESS to every call and logs its arguments.
        t.logging_tool("taskkill", "SUCCESS\r\n");
        // Creates the LOCALAPPDATA folder the state file is written into.
        t.mkdir("C:\\Users\\player\\AppData\\Local");
    }

    fs::path power_dir() const { return t.root() / "power"; }
    void list(const std::string& text) { std::ofstream(power_dir() / "list", std::ios::binary) << text; }
    void set_active(const std::string& g) { std::ofstream(power_dir() / "active", std::ios::binary) << g; }
    // Returns the first line of the active file, which is the scheme the fake powercfg last set.
    std::string active() const {
        std::ifstream in(power_dir() / "active");
        std::string s;
        std::getline(in, s);
        return s;
    }
    // Creates a marker file that changes the fake powercfg's behaviour, such as upper or stubborn.
    void flag(const char* name) { std::ofstream(power_dir() / name) << "1"; }

    std::optional<host::RegValue> reg(const char* key, const std::string& name) {
        std::string k = std::string(key).substr(std::string("HKEY_CURRENT_USER\\").size());
        auto v = t.host().reg_read(host::Hive::CurrentUser, k, name);
        if (!v) return std::nullopt;
        return *v;
    }
    std::optional<std::uint64_t> dword(const std::string& name) {
        auto v = reg(kGameBar, name);
        // A value of any other type reads as absent here, so a REG_SZ "0" cannot pass for a DWORD
        // 0.
        if (!v || v->type != host::RegType::Dword) return std::nullopt;
        return std::get<std::uint64_t>(v->data);
    }
    std::string state_file() { return t.read(kStatePath); }

    test::TempRoot t;
};

TEST(PowerPlan, ChoiceFromTheList) {
    struct Case {
        const char* what;
        std::string listing;
        std::string want;
    };
    // Rules shown by the cases: a line with an ultimate or máximo label beats a high-performance
    // or alto one wherever it stands. A line counts only if it holds a GUID-shaped word of 36
    // characters with exactly four dashes, any letters allowed. Words split at Unicode white
    // space, the result is lower-cased, and with no match the fixed kHighPerformanceScheme comes
    // back.
    const Case cases[] = {
        {"ultimate listed after high performance", scheme_list(true), kUltimate},
        {"no ultimate: high performance", scheme_list(false), kHigh},
        {"nothing matches", "Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced)\n",
         std::string(kHighPerformanceScheme)},
        {"empty output", "", std::string(kHighPerformanceScheme)},
        {"ultimate line without a GUID is passed over",
         "Ultimate Performance is not available\nGUID: 11111111-2222-3333-4444-555555555555 (M\xC3\x81XIMO rendimiento)\n",
         "11111111-2222-3333-4444-555555555555"},
        {"first pass beats the second wherever it stands",
         "GUID: aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa (Alto rendimiento)\nGUID: bbbbbbbb-bbbb-bbbb-bbbb-bbbbbbbbbbbb (Rendimiento maximo)\n",
         "bbbbbbbb-bbbb-bbbb-bbbb-bbbbbbbbbbbb"},
        {"GUID shape only: length and four dashes", "ultimate zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz\n",
         "zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz"},
        {"five dashes is no GUID", "ultimate a-zzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz\nhigh performance x\n",
         std::string(kHighPerformanceScheme)},
        {"answer comes out in lower case", "GUID: E9A42B02-D5DF-448D-AA00-03F14749EB61  (ULTIMATE PERFORMANCE)\r\n",
         kUltimate},
        {"words split at Unicode white space",
         "ultimate\xC2\xA0" "e9a42b02-d5df-448d-aa00-03f14749eb61\xE2\x80\x83(x)\n", kUltimate},
    };
    for (const auto& c : cases) EXPECT_EQ(choose_power_plan_from(c.listing), c.want) << c.what;
}

TEST(PowerPlan, ActiveSchemeAsPrinted) {
    // The active scheme keeps the case powercfg printed it in, and is taken from any GUID-shaped
    // word in the text. Output with none gives nullopt.
    EXPECT_EQ(active_scheme_from("Power Scheme GUID: 381B4222-F694-41F0-9685-FF5BB260DF2E  (Balanced)\r\n"),
              "381B4222-F694-41F0-9685-FF5BB260DF2E");
    EXPECT_EQ(active_scheme_from("a\nb 381b4222-f694-41f0-9685-ff5bb260df2e"), "381b4222-f694-41f0-9685-ff5bb260df2e");
    EXPECT_EQ(active_scheme_from("Access denied."), std::nullopt);
    EXPECT_EQ(active_scheme_from(""), std::nullopt);
}

TEST(StateFile, StrictReading) {
    struct Case {
        const char* text;
        std::optional<SavedState> want;
    };
    // 4294967295 is the largest 32-bit value and the top of the range the two Game Bar fields
    // accept; 4294967296 in a later case is refused.
    SavedState full{true, "abc", 0, 4294967295u, "C:\\F\\FiveM.exe"};
    SavedState only_active{true, {}, {}, {}, {}};
    // Parsing is strict. active must be a boolean and appear once, while the other fields may be
    // missing or null, and unknown keys are skipped. Counts must be non-negative integers with no
    // fraction or exponent, though -0 reads as 0. An array form needs exactly five elements in
    // field order. A BOM, trailing text or a second value rejects the whole text.
    const Case cases[] = {
        {R"({"active":true,"prev_scheme":"abc","prev_game_mode":0,"prev_allow_game_mode":4294967295,"fivem_exe":"C:\\F\\FiveM.exe"})", full},
        {R"( {"fivem_exe":"C:\\F\\FiveM.exe","prev_allow_game_mode":4294967295,"other":[1,{"x":2}],"prev_game_mode":0,"active":true,"prev_scheme":"abc"} )" "\r\n\t", full},
        {R"([true,"abc",0,4294967295,"C:\\F\\FiveM.exe"])", full},
        {R"({"active":true})", only_active},
        {R"({"active":false,"prev_scheme":null})", SavedState{}},
        {R"({"active":true,"prev_game_mode":-0})", SavedState{true, {}, 0, {}, {}}},
        {R"({"prev_scheme":"abc"})", std::nullopt},
        {R"({"active":"true"})", std::nullopt},
        {R"({"active":null})", std::nullopt},
        {R"({"active":true,"active":false})", std::nullopt},
        {R"({"active":true,"prev_game_mode":4294967296})", std::nullopt},
        {R"({"active":true,"prev_game_mode":-1})", std::nullopt},
        {R"({"active":true,"prev_game_mode":1.0})", std::nullopt},
        {R"({"active":true,"prev_game_mode":1e0})", std::nullopt},
        {R"({"active":true,"prev_game_mode":"1"})", std::nullopt},
        {R"({"active":true,"prev_scheme":5})", std::nullopt},
        {R"({"active":true,"fivem_exe":false})", std::nullopt},
        {R"({"active":true} x)", std::nullopt},
        {R"({"active":true}{})", std::nullopt},
        {"\xEF\xBB\xBF{\"active\":true}", std::nullopt},
        {R"([true,null,null,null])", std::nullopt},
        {R"([true,null,null,null,null,null])", std::nullopt},
        {R"(true)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_game_mode_state(c.text), c.want) << c.text;
}

TEST(StateFile, CompactWriting) {
    // Writing always emits all five keys in a fixed order with no spaces, nulls included. Quotes
    // and backslashes are escaped so the text parses back equal to the struct.
    EXPECT_EQ(serialize_game_mode_state({}),
              R"({"active":false,"prev_scheme":null,"prev_game_mode":null,"prev_allow_game_mode":null,"fivem_exe":null})");
    SavedState s{true, kBalanced, 0, 1, "C:\\Juegos\\FiveM \"x\"\\FiveM.exe"};
    std::string text = serialize_game_mode_state(s);
    EXPECT_EQ(text, R"({"active":true,"prev_scheme":"381b4222-f694-41f0-9685-ff5bb260df2e","prev_game_mode":0,"prev_allow_game_mode":1,"fivem_exe":"C:\\Juegos\\FiveM \"x\"\\FiveM.exe"})");
    EXPECT_EQ(parse_game_mode_state(text), s);
}

TEST_F(GameModeTest, OnOffRoundTrip) {
    // Both Game Bar values start at 0, and FiveM's layer value already holds a flag string the
    // switch must replace.
    t.registry({{kGameBar,
                 {{"AutoGameModeEnabled", {{"type", "REG_DWORD"}, {"data", 0}}},
                  {"AllowAutoGameMode", {{"type", "REG_DWORD"}, {"data", 0}}}}},
                {kLayers, {{kFivem, {{"type", "REG_SZ"}, {"data", "~ RUNASADMIN"}}}}}});

    // Only the known apps chrome.exe and SPOTIFY.EXE are closed; notepad.exe is left alone.
    GameModeReport r = enable_game_mode(t.host(), {"chrome.exe", "notepad.exe", "SPOTIFY.EXE"}, kFivem);
    EXPECT_EQ(to_json(r).dump(),
              R"({"active":true,"power_plan":true,"game_mode":true,"fullscreen_opt":true,"closed":["chrome.exe","SPOTIFY.EXE"],"notes":[]})");
    EXPECT_EQ(active(), kUltimate);
    EXPECT_EQ(dword("AutoGameModeEnabled"), 1u);
    EXPECT_EQ(dword("AllowAutoGameMode"), 1u);
    auto layer = reg(kLayers, kFivem);
    ASSERT_TRUE(layer);
    // The earlier ~ RUNASADMIN content is replaced, not merged.
    EXPECT_EQ(std::get<std::string>(layer->data), "~ DISABLEDXMAXIMIZEDWINDOWEDMODE");
    EXPECT_EQ(state_file(),
              R"({"active":true,"prev_scheme":"381b4222-f694-41f0-9685-ff5bb260df2e","prev_game_mode":0,"prev_allow_game_mode":0,"fivem_exe":"C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.exe"})");
    EXPECT_TRUE(game_mode_status(t.host()));
    // The active scheme is read before anything changes, then the list is read and the new scheme
    // set. A second read confirms the switch took, and taskkill runs last.
    EXPECT_EQ(t.tool_log(), (std::vector<std::string>{
                                "powercfg\t/getactivescheme",
                                "powercfg\t/list",
                                std::string("powercfg\t/setactive\t") + kUltimate,
                                "powercfg\t/getactivescheme",
                                "taskkill\t/IM\tchrome.exe",
                                "taskkill\t/IM\tSPOTIFY.EXE",
                            }));
    // No .tmp remains once the state has been written through it and moved into place.
    EXPECT_FALSE(t.exists(std::string(kStatePath) + ".tmp"));

    // Switching off sets the saved scheme, writes both saved Game Bar values back and deletes the
    // layer value.
    EXPECT_TRUE(disable_game_mode(t.host()));
    EXPECT_EQ(active(), kBalanced);
    EXPECT_EQ(dword("AutoGameModeEnabled"), 0u);
    EXPECT_EQ(dword("AllowAutoGameMode"), 0u);
    EXPECT_FALSE(reg(kLayers, kFivem));  // deleted, the earlier content is not kept
    EXPECT_EQ(state_file(),
              R"({"active":false,"prev_scheme":null,"prev_game_mode":null,"prev_allow_game_mode":null,"fivem_exe":null})");
    EXPECT_FALSE(game_mode_status(t.host()));
    EXPECT_EQ(t.tool_log().back(), std::string("powercfg\t/setactive\t") + kBalanced);
}

// With Ultimate missing from the list, High performance is chosen and no note is added.
TEST_F(GameModeTest, FallsBackToHighPerformance) {
    list(scheme_list(false));
    GameModeReport r = enable_game_mode(t.host(), {}, std::nullopt);
    EXPECT_TRUE(r.power_plan);
    EXPECT_TRUE(r.notes.empty());
    EXPECT_EQ(active(), kHigh);
}

// With upper set, even the confirming read prints the new scheme in capitals, so the post-switch
// check must ignore case to report success.
TEST_F(GameModeTest, UpperCaseActiveSchemeStillMatches) {
    flag("upper");
    GameModeReport r = enable_game_mode(t.host(), {}, std::nullopt);
    EXPECT_TRUE(r.power_plan);
    EXPECT_TRUE(r.notes.empty());
    // The scheme saved for later is the one printed, as printed.
    EXPECT_EQ(parse_game_mode_state(state_file())->prev_scheme, "381B4222-F694-41F0-9685-FF5BB260DF2E");
}

// Because stubborn makes /setactive do nothing, the confirming read still shows Balanced.
// power_plan is therefore false and a note asks for administrator rights, and fullscreen_opt is
// false because no FiveM path was given.
TEST_F(GameModeTest, StubbornSchemeGivesTheAdminNote) {
    flag("stubborn");
    GameModeReport r = enable_game_mode(t.host(), {}, std::nullopt);
    EXPECT_EQ(to_json(r).dump(),
              R"({"active":true,"power_plan":false,"game_mode":true,"fullscreen_opt":false,"closed":[],"notes":["El plan de energía necesita permisos de administrador en tu Windows."]})");
    EXPECT_EQ(active(), kBalanced);
}

// With powercfg gone, power_plan is false but no note is added, the other steps still apply, and
// prev_scheme is saved as null.
TEST_F(GameModeTest, NoPowercfgAtAll) {
    fs::remove(t.bin_dir() / "powercfg");
    ::setenv("PATH", t.bin_dir().c_str(), 1);
    GameModeReport r = enable_game_mode(t.host(), {"brave.exe"}, kFivem);
    EXPECT_EQ(to_json(r).dump(),
              R"({"active":true,"power_plan":false,"game_mode":true,"fullscreen_opt":true,"closed":["brave.exe"],"notes":[]})");
    EXPECT_EQ(state_file(),
              R"({"active":true,"prev_scheme":null,"prev_game_mode":1,"prev_allow_game_mode":1,"fivem_exe":"C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.exe"})");
}

// Game Bar values that are absent are saved as 1 and no path is saved, so switching off writes
// DWORD 1 to both instead of deleting them.
TEST_F(GameModeTest, MissingGameBarValuesRestoreAsOne) {
    enable_game_mode(t.host(), {}, std::nullopt);
    auto saved = parse_game_mode_state(state_file());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->prev_game_mode, 1u);
    EXPECT_EQ(saved->prev_allow_game_mode, 1u);
    EXPECT_EQ(saved->fivem_exe, std::nullopt);

    // Switching off writes 1 back to both and deletes nothing.
    t.registry({{kGameBar, nlohmann::json::object()}});
    EXPECT_TRUE(disable_game_mode(t.host()));
    EXPECT_EQ(dword("AutoGameModeEnabled"), 1u);
    EXPECT_EQ(dword("AllowAutoGameMode"), 1u);
}

// A REG_SZ value counts as 1 when saved and is overwritten with a DWORD when switching on.
TEST_F(GameModeTest, GameBarValueOfAnotherTypeCountsAsOne) {
    t.registry({{kGameBar,
                 {{"AutoGameModeEnabled", {{"type", "REG_SZ"}, {"data", "0"}}},
                  {"AllowAutoGameMode", {{"type", "REG_DWORD"}, {"data", 0}}}}}});
    enable_game_mode(t.host(), {}, std::nullopt);
    auto saved = parse_game_mode_state(state_file());
    EXPECT_EQ(saved->prev_game_mode, 1u);
    EXPECT_EQ(saved->prev_allow_game_mode, 0u);
    EXPECT_EQ(dword("AutoGameModeEnabled"), 1u);  // replaced by a DWORD
}

// A switch-on while already on keeps the first saved scheme and Game Bar values, so switching off
// returns to the machine before the first switch-on. Only the FiveM path is replaced by the newest
// one given.
TEST_F(GameModeTest, SecondSwitchOnKeepsTheFirstValues) {
    t.registry({{kGameBar, {{"AutoGameModeEnabled", {{"type", "REG_DWORD"}, {"data", 0}}}}}});
    enable_game_mode(t.host(), {}, kFivem);
    const std::string other = "D:\\Games\\FiveM\\FiveM.exe";
    GameModeReport r = enable_game_mode(t.host(), {}, other);
    EXPECT_TRUE(r.power_plan);
    // prev_allow_game_mode is 1 because only AutoGameModeEnabled existed before the first
    // switch-on.
    EXPECT_EQ(state_file(),
              R"({"active":true,"prev_scheme":"381b4222-f694-41f0-9685-ff5bb260df2e","prev_game_mode":0,"prev_allow_game_mode":1,"fivem_exe":"D:\\Games\\FiveM\\FiveM.exe"})");

    // A third switch-on without FiveM keeps the path from before.
    enable_game_mode(t.host(), {}, std::nullopt);
    EXPECT_EQ(parse_game_mode_state(state_file())->fivem_exe, other);

    disable_game_mode(t.host());
    EXPECT_FALSE(reg(kLayers, other));
    EXPECT_TRUE(reg(kLayers, kFivem));  // only the saved path's value goes
    EXPECT_EQ(active(), kBalanced);
    EXPECT_EQ(dword("AutoGameModeEnabled"), 0u);
}

// A state holding only active true reads as on. Yet switching off runs no tool and touches no
// registry value, and then writes the inactive state.
TEST_F(GameModeTest, StateWithOnlyActiveRestoresNothing) {
    t.write(kStatePath, R"({"active":true})");
    t.registry({{kGameBar, {{"AutoGameModeEnabled", {{"type", "REG_DWORD"}, {"data", 1}}}}}});
    EXPECT_TRUE(game_mode_status(t.host()));
    EXPECT_TRUE(disable_game_mode(t.host()));
    EXPECT_TRUE(t.tool_log().empty());
    EXPECT_EQ(dword("AutoGameModeEnabled"), 1u);
    EXPECT_FALSE(dword("AllowAutoGameMode"));
    EXPECT_EQ(state_file(),
              R"({"active":false,"prev_scheme":null,"prev_game_mode":null,"prev_allow_game_mode":null,"fivem_exe":null})");
}

// An out-of-range count or a stray leading byte makes the state read as off. The next switch-on
// then saves fresh values read from the machine.
TEST_F(GameModeTest, InvalidStateReadsAsOff) {
    t.write(kStatePath, R"({"active":true,"prev_game_mode":4294967296})");
    EXPECT_FALSE(game_mode_status(t.host()));
    t.write(kStatePath, "\xFF{\"active\":true}");
    EXPECT_FALSE(game_mode_status(t.host()));
    // The next switch-on records the current settings and replaces the file.
    enable_game_mode(t.host(), {}, std::nullopt);
    EXPECT_EQ(parse_game_mode_state(state_file())->prev_scheme, kBalanced);
}

// A damaged state file (too deep, too large, not JSON, not a state) reads
// as off without harm and is kept beside, under a name that says so, for
// the settings it may still hold; the next switch-on starts afresh.
TEST_F(GameModeTest, DamagedStateIsSetAside) {
    // 1 << 20 is 1048576 x characters in one string, far beyond any real state, and 100000
    // brackets nest arrays 100000 deep.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"nested 100000 deep", "{\"active\":true,\"prev_scheme\":" + std::string(100000, '[') +
                                   std::string(100000, ']') + "}"},
        {"larger than any state", R"({"active":true,"fivem_exe":")" + std::string(1 << 20, 'x') + R"("})"},
        {"not JSON", R"({"active":tru)"},
        {"not a state", R"({"active":"yes"})"},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        const std::string local = "C:\\Users\\player\\AppData\\Local";
        // Removes files left by the previous case, so exactly one set-aside copy is expected each
        // time.
        for (const auto& [name, bytes] : t.files_starting(local, "tolvanique-gamemode")) fs::remove(t.native(local + "\\" + name));
        t.write(kStatePath, text);
        EXPECT_FALSE(game_mode_status(t.host()));
        // The status read itself moves the damaged file away, so it no longer sits at the state
        // path.
        EXPECT_FALSE(t.exists(kStatePath));
        const auto aside = t.files_starting(local, "tolvanique-gamemode.damaged-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_TRUE(aside.begin()->first.ends_with(".json")) << aside.begin()->first;
        EXPECT_TRUE(aside.begin()->second == text);
        // After the set-aside, a normal on and off cycle works again.
        enable_game_mode(t.host(), {}, std::nullopt);
        EXPECT_TRUE(game_mode_status(t.host()));
        EXPECT_TRUE(disable_game_mode(t.host()));
    }
}

// A host on which the switch-on `between` runs once, right before the
// first lock is taken: a reader has read and judged the state by then, and
// takes the lock only to set aside what it read. What a status read meets
// when a switch-on overlaps it.
class SwitchOnBeforeLock final : public commands::test::ForwardingHost {
public:
    SwitchOnBeforeLock(host::Host& h, std::function<void()> between) : ForwardingHost(h), between_(std::move(between)) {}
    // Both lock entry points run the callback first, so it fires whichever one the code under test
    // uses.
    R<std::unique_ptr<host::FileLock>> lock_file(std::string_view p) override {
        run_between();
        return ForwardingHost::lock_file(p);
    }
    R<std::unique_ptr<host::FileLock>> try_lock_file(std::string_view p) override {
        run_between();
        return ForwardingHost::try_lock_file(p);
    }

private:
    void run_between() {
        // std::exchange clears the stored callback before calling it, so it runs at most once, on
        // the first lock attempt.
        if (between_) std::exchange(between_, nullptr)();
    }
    std::function<void()> between_;
};

// A status read found the state damaged; before it sets that aside, a
// switch-on sets it aside itself and saves the player's settings. The
// status read leaves the new state where it is, so switching off still
// brings the player's plan and Game Bar values back.
TEST_F(GameModeTest, AStatusReadSetsAsideOnlyTheDamagedStateItRead) {
    const std::string local = "C:\\Users\\player\\AppData\\Local";
    // Two kinds of damage: text that is not JSON, and a folder standing at the state path.
    const std::pair<const char*, std::function<void()>> damaged[] = {
        {"not JSON", [&] { t.write(kStatePath, R"({"active":tru)"); }},
        {"a folder", [&] { t.mkdir(std::string(kStatePath) + "\\inside"); }},
    };
    for (const auto& [what, make] : damaged) {
        SCOPED_TRACE(what);
        // remove_all is used because the folder case leaves a directory with contents.
        for (const auto& [name, type] : t.entries_starting(local, "tolvanique-gamemode")) fs::remove_all(t.native(local + "\\" + name));
        make();
        set_active(kBalanced);
        t.registry({{kGameBar,
                     {{"AutoGameModeEnabled", {{"type", "REG_DWORD"}, {"data", 0}}},
                      {"AllowAutoGameMode", {{"type", "REG_DWORD"}, {"data", 0}}}}}});
        // The switch-on uses the plain host and runs after the status read has judged the state
        // but before it locks. It sets the damage aside itself and saves a good state.
        SwitchOnBeforeLock racing(t.host(), [&] { enable_game_mode(t.host(), {}, kFivem); });
        EXPECT_FALSE(game_mode_status(racing));  // what it read was damaged

        // The switch-on's good state survives the status read untouched.
        EXPECT_EQ(parse_game_mode_state(state_file()), (SavedState{true, kBalanced, 0u, 0u, kFivem})) << state_file();
        EXPECT_EQ(t.entries_starting(local, "tolvanique-gamemode.damaged-").size(), 1u)
            << "only the damaged state is set aside, once";
        EXPECT_TRUE(game_mode_status(t.host()));
        EXPECT_TRUE(disable_game_mode(t.host()));
        EXPECT_EQ(active(), kBalanced);
        EXPECT_EQ(dword("AutoGameModeEnabled"), 0u);
        EXPECT_EQ(dword("AllowAutoGameMode"), 0u);
    }
}

// Another holder of the state's lock (another process) never holds up a
// status read, which runs on the window's thread: the damaged state it
// finds waits for a later read to be set aside.
TEST_F(GameModeTest, AStatusReadNeverWaitsForTheLock) {
    const std::string local = "C:\\Users\\player\\AppData\\Local";
    t.write(kStatePath, R"({"active":tru)");
    const fs::path lock_path = t.native(local + "\\tolvanique-gamemode.lock");
    // Takes an exclusive flock on the lock file through a separate descriptor, as another process
    // holding the state's lock would.
    const int holder = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    std::atomic<bool> answered{false};
    bool status = true;
    std::jthread read([&] {
        status = game_mode_status(t.host());
        answered = true;
    });
    // Either it answers, or the kernel shows it waiting for the lock.
    while (!answered && test::flock_waiters(lock_path) == 0) std::this_thread::yield();
    EXPECT_TRUE(answered) << "the status read waited for the lock";
    ::close(holder);  // lets a waiting read go
    read.join();
    EXPECT_FALSE(status);
    // Unable to take the lock, the read answered off and left the damaged file where it was.
    EXPECT_TRUE(t.exists(kStatePath));

    // With the lock free, the next read sets the damaged file aside.
    EXPECT_FALSE(game_mode_status(t.host()));
    EXPECT_FALSE(t.exists(kStatePath));
    EXPECT_EQ(t.entries_starting(local, "tolvanique-gamemode.damaged-").size(), 1u);
}

// With no state file, status reads off. Switching off still writes the inactive state and runs no
// tool.
TEST_F(GameModeTest, DisableWithoutStateFile) {
    EXPECT_FALSE(game_mode_status(t.host()));
    EXPECT_TRUE(disable_game_mode(t.host()));
    EXPECT_EQ(state_file(),
              R"({"active":false,"prev_scheme":null,"prev_game_mode":null,"prev_allow_game_mode":null,"fivem_exe":null})");
    EXPECT_TRUE(t.tool_log().empty());
}

TEST_F(GameModeTest, NoLocalAppData) {
    // Without LOCALAPPDATA the switch still applies its settings, but nothing is saved. Status
    // reads off, and switching off has nothing to restore Balanced from.
    t.machine({{"environment", {{"APPDATA", "C:\\Users\\player\\AppData\\Roaming"}}}});
    GameModeReport r = enable_game_mode(t.host(), {}, std::nullopt);
    EXPECT_TRUE(r.active);
    EXPECT_TRUE(r.power_plan);
    EXPECT_FALSE(game_mode_status(t.host()));
    EXPECT_FALSE(t.exists(kStatePath));
    EXPECT_TRUE(disable_game_mode(t.host()));
    EXPECT_EQ(active(), kUltimate);  // nothing saved, nothing to go back to
}

// The state file cannot be written (a full disk, a refused rename, a folder
// at the temporary path that cannot be moved). A switch-on from off changes
// nothing and says why, naming the path that failed; one
// while on goes on, as the file written then holds the player's settings;
// a switch-off restores them but says it did not complete. Once there is
// room, switching off still brings the player's settings back.
TEST_F(GameModeTest, AStateThatCannotBeWrittenNeverLosesThePlayersSettings) {
    const std::string tmp = std::string(kStatePath) + ".tmp";
    struct Case {
        const char* what;
        host::FsOp op;
        std::string at;
        int code;
        const char* error;
        std::string named;  // in the note
        bool folder_at_tmp = false;
    };
    // Each case injects one failure: writing .tmp, renaming onto the state path, or renaming a
    // folder put at .tmp. error is the expected system text, and named is the path the note cites.
    const Case cases[] = {
        {"a full disk", host::FsOp::Write, tmp, ENOSPC, "No space left on device (os error 28)", tmp},
        {"a refused rename", host::FsOp::Rename, kStatePath, EACCES, "Permission denied (os error 13)", kStatePath},
        {"a folder that cannot be moved", host::FsOp::Rename, tmp, EACCES, "Permission denied (os error 13)", tmp,
         true},
    };
    const std::string off_state = R"({"active":false})";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_active(kBalanced);
        t.registry({{kGameBar,
                     {{"AutoGameModeEnabled", {{"type", "REG_DWORD"}, {"data", 0}}},
                      {"AllowAutoGameMode", {{"type", "REG_DWORD"}, {"data", 0}}}}}});
        // An inactive state written beforehand must survive the failed switch-on byte for byte.
        t.write(kStatePath, off_state);
        if (c.folder_at_tmp) t.mkdir(tmp + "\\inside");
        auto fill = [&] { t.host().inject_failure(c.op, c.at, c.code); };
        fill();

        // Only tool calls made by this switch-on are checked.
        const std::size_t tools_before = t.tool_log().size();
        GameModeReport r = enable_game_mode(t.host(), {"chrome.exe"}, kFivem);
        EXPECT_EQ(to_json(r).dump(),
                  nlohmann::ordered_json({{"active", false}, {"power_plan", false}, {"game_mode", false},
                                          {"fullscreen_opt", false}, {"closed", nlohmann::json::array()},
                                          {"notes", {std::string("No activamos el Modo Juego: no pudimos guardar tu "
                                                                 "configuración actual en ") +
                                                     c.named + ": " + c.error +
                                                     ". Sin ella no podríamos devolverla al desactivarlo, así que no "
                                                     "cambiamos nada."}}})
                      .dump());
        EXPECT_EQ(active(), kBalanced);
        EXPECT_EQ(dword("AutoGameModeEnabled"), 0u);
        EXPECT_EQ(dword("AllowAutoGameMode"), 0u);
        EXPECT_FALSE(reg(kLayers, kFivem));
        // Only the active scheme was read: nothing switched, nothing closed.
        const auto tools = t.tool_log();
        // Only /getactivescheme may appear, because the previous scheme is read for saving before
        // the save is attempted.
        for (std::size_t i = tools_before; i < tools.size(); ++i) EXPECT_EQ(tools[i], "powercfg\t/getactivescheme");
        EXPECT_EQ(state_file(), off_state);
        // The blocking folder stays where it was; in the other cases no .tmp is left behind.
        EXPECT_EQ(t.exists(tmp + "\\inside"), c.folder_at_tmp);
        if (!c.folder_at_tmp) {
            EXPECT_FALSE(t.exists(tmp));
        }
        EXPECT_FALSE(game_mode_status(t.host()));

        // With room the mode goes on; full again, a switch-on keeps going.
        t.host().clear_failures();
        // Once one switch-on has succeeded, the file already holds the player's settings. A later
        // switch-on whose save fails therefore carries on and leaves that file as it was.
        EXPECT_TRUE(enable_game_mode(t.host(), {}, kFivem).active);
        const std::string on_state = state_file();
        fill();
        r = enable_game_mode(t.host(), {}, kFivem);
        EXPECT_TRUE(r.active);
        EXPECT_TRUE(r.power_plan);
        EXPECT_EQ(active(), kUltimate);
        EXPECT_EQ(state_file(), on_state);

        // Restored, but the file still says on: not complete.
        EXPECT_FALSE(disable_game_mode(t.host()));
        EXPECT_EQ(active(), kBalanced);
        EXPECT_EQ(dword("AutoGameModeEnabled"), 0u);
        EXPECT_FALSE(reg(kLayers, kFivem));
        EXPECT_TRUE(game_mode_status(t.host()));

        // Puts Ultimate back so the final switch-off has something to restore. With the failure
        // cleared, it completes and writes off.
        set_active(kUltimate);
        t.host().clear_failures();
        EXPECT_TRUE(disable_game_mode(t.host()));
        EXPECT_EQ(active(), kBalanced);
        EXPECT_FALSE(game_mode_status(t.host()));
    }
}

// Switched on with the power cut at every point: switching on again and
// then off still brings back the player's plan and Game Bar values, and no
// flag is left behind.
TEST_F(GameModeTest, EveryCutPointOfASwitchOnIsUndoneBySwitchingOff) {
    // What follows the interrupted switch-on: a plain switch-off, or another switch-on and then a
    // switch-off.
    const std::pair<const char*, std::function<void()>> nexts[] = {
        {"off", [&] { disable_game_mode(t.host()); }},
        {"on again, then off",
         [&] {
             enable_game_mode(t.host(), {}, kFivem);
             disable_game_mode(t.host());
         }},
    };
    for (const auto& [what, next] : nexts) {
        SCOPED_TRACE(what);
        int cuts = 0;
        // n counts changes from 1, and each run cuts power at the nth change. The loop ends with
        // the first run the cut does not reach, and is bounded at 100.
        for (std::uint64_t n = 1;; ++n) {
            SCOPED_TRACE("cut at change " + std::to_string(n));
            ASSERT_LT(n, 100u);
            set_active(kBalanced);
            t.registry({{kGameBar,
                         {{"AutoGameModeEnabled", {{"type", "REG_DWORD"}, {"data", 0}}},
                          {"AllowAutoGameMode", {{"type", "REG_DWORD"}, {"data", 0}}}}}});
            // Each run starts with no state file, as on a machine never switched on.
            fs::remove(t.native(kStatePath));
            // Returns whether the cut fell within the switch-on; false means the switch-on made
            // fewer than n changes.
            const bool cut = test::cut_power_during(t.host(), n, [](host::Host& h) {
                enable_game_mode(h, {"chrome.exe"}, kFivem);
            });
            cuts += cut;
            next();
            EXPECT_EQ(active(), kBalanced);
            EXPECT_EQ(dword("AutoGameModeEnabled"), 0u);
            EXPECT_EQ(dword("AllowAutoGameMode"), 0u);
            EXPECT_FALSE(reg(kLayers, kFivem));
            EXPECT_FALSE(game_mode_status(t.host()));
            if (!cut) break;
        }
        // More than five cut points show that the switch-on made several separate changes, each of
        // which was interrupted.
        EXPECT_GT(cuts, 5);
    }
}

// failed_report is inactive, with every flag false, no apps closed and the single note Error
// interno.
TEST(GameModeReport, FailedReport) {
    EXPECT_EQ(to_json(failed_report()).dump(),
              R"({"active":false,"power_plan":false,"game_mode":false,"fullscreen_opt":false,"closed":[],"notes":["Error interno"]})");
}

}  // namespace
}  // namespace tolv::gamemode
