// The shell's plain rules: access control, routing, minimised start, tray
// and close decisions.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>

#include "shell/acl.hpp"
#include "shell/icon.hpp"
#include "shell/router.hpp"
#include "shell/startup.hpp"
#include "shell/tray_model.hpp"
#include "util/json.hpp"

using namespace tolv::shell;

// Names must match exactly, with case and without trailing spaces, and a refused name appears in
// full in the error text.
TEST(Acl, AllowsResolvedCommandsAndRefusesOthersWithFullName) {
    struct Case {
        const char* name;
        bool allowed;
    } cases[] = {
        {"plugin:window|minimize", true},
        {"plugin:window|is_maximized", true},
        {"plugin:window|start_dragging", true},
        {"plugin:opener|open_url", true},
        {"plugin:updater|download_and_install", true},
        {"plugin:upload|download", true},
        {"plugin:window|set_title", false},
        {"plugin:window|set_size", false},
        {"plugin:webview|set_webview_size", false},
        {"plugin:Window|minimize", false},
        {"plugin:window|minimize ", false},
        {"plugin:shell|execute", false},
    };
    for (const auto& c : cases) {
        // Window label "main" with a local page is the one context the entries allow, as the next
        // test shows.
        auto r = check_plugin_acl(c.name, "main", true);
        EXPECT_EQ(r.has_value(), c.allowed) << c.name;
        if (!c.allowed) {
            EXPECT_EQ(r.error(), std::string("Command ") + c.name + " not allowed by ACL");
        }
    }
}

TEST(Acl, EntriesBelongToMainWindowAndLocalPageOnly) {
    // A different window label, or a page not served locally, is refused even for a command on the
    // list.
    EXPECT_FALSE(check_plugin_acl("plugin:window|minimize", "other", true).has_value());
    EXPECT_FALSE(check_plugin_acl("plugin:window|minimize", "main", false).has_value());
    std::set<std::string_view> names;
    for (const auto& e : allowed_plugin_commands()) {
        EXPECT_TRUE(e.command.starts_with("plugin:")) << e.command;
        EXPECT_NE(e.command.find('|'), std::string_view::npos) << e.command;
        names.insert(e.command);
    }
    // Every entry has the form "plugin:<name>|<command>"; gathering them in a set counts distinct
    // names, so a repeated entry would not raise the count.
    EXPECT_EQ(names.size(), 129u) << "the capability resolves to 129 distinct commands";
}

TEST(MinimizedStart, MatchesOnlyTheExactSwitchAnywhere) {
    struct Case {
        std::vector<std::string> args;
        bool minimized;
    } cases[] = {
        {{"/usr/bin/launcher"}, false},
        {{"/usr/bin/launcher", "--minimized"}, true},
        {{"/usr/bin/launcher", "--foo", "--minimized"}, true},
        {{"--minimized"}, true},  // the program's own path counts too
        {{"/usr/bin/launcher", "--MINIMIZED"}, false},
        {{"/usr/bin/launcher", "-minimized"}, false},
        {{"/usr/bin/launcher", "--minimized=1"}, false},
        {{"/usr/bin/launcher", "--minimized "}, false},
        {{"/usr/bin/launcher", std::string("--minimized\0", 12)}, false},
        {{"/usr/bin/launcher", "\xff--minimized"}, false},
    };
    // Each whole argument, the first included, is compared byte for byte; an embedded NUL (the
    // 12-byte string) or a leading 0xff byte makes it differ.
    for (const auto& c : cases) EXPECT_EQ(is_minimized_start(c.args), c.minimized) << testing::PrintToString(c.args);
}

TEST(ContextThread, RunsWithLargeStackAndReportsAbnormalEnd) {
    std::size_t seen = 0;
    // The callback reads back the stack size of the thread it actually runs on.
    auto ok = run_on_own_thread(kContextThreadStack, "ctx-test", [&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &seen);
        pthread_attr_destroy(&attr);
        // A frame larger than the default 8 MiB main-thread limit would not
        // tell anything; touching 6 MiB of stack shows the size is usable.
        volatile char big[6 << 20];
        // Writing both ends of the array touches the top and bottom of the frame, so a stack too
        // small for it would fault here.
        big[0] = 1;
        big[sizeof big - 1] = 1;
    });
    ASSERT_TRUE(ok.has_value());
    // At least the requested size is expected, since the thread library may round it up.
    EXPECT_GE(seen, kContextThreadStack);

    // An exception thrown by the callback comes back as an error value naming the context creation
    // failure, not as a crash.
    auto bad = run_on_own_thread(kContextThreadStack, "ctx-test", [] { throw std::runtime_error("x"); });
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().find("application context failed during creation"), std::string::npos);
}

#if TOLV_DEMO_OVERRIDES
TEST(DemoPageSettings, HandsThePageOnlyWhatMoved) {
    tolv::Settings compiled = tolv::Settings::compiled();
    // Settings equal to the compiled ones give an empty script.
    EXPECT_EQ(demo_page_settings_script(compiled, compiled), "");
    // A value the page does not use moves nothing the page should know of.
    tolv::Settings pubkey = compiled;
    pubkey.updater_pubkey = "other";
    EXPECT_EQ(demo_page_settings_script(pubkey, compiled), "");

    tolv::Settings moved = compiled;
    moved.service_base_url = "http://127.0.0.1:41000";
    moved.game_server_port = 41001;
    moved.connect_command = "connect 127.0.0.1:41001";
    moved.fivem_installer_url = "http://127.0.0.1:41000/client/FiveM.exe";
    const std::string prefix = "window.__TOLV_DEMO_SETTINGS__ = Object.freeze(", suffix = ");";
    std::string script = demo_page_settings_script(moved, compiled);
    ASSERT_TRUE(script.starts_with(prefix) && script.ends_with(suffix)) << script;
    // The script is one assignment of a frozen object; cutting the fixed prefix and suffix leaves
    // the JSON object to compare.
    auto given = nlohmann::json::parse(script.substr(prefix.size(), script.size() - prefix.size() - suffix.size()));
    // Once any page-facing value differs, every page key is given, unchanged ones taken from the
    // compiled settings, the port written as the string "41001", and the updater key left out.
    EXPECT_EQ(given, (nlohmann::json{
                         {"SERVICE_BASE_URL", "http://127.0.0.1:41000"},
                         {"DISCORD_INVITE_URL", compiled.discord_invite_url},
                         {"GAME_SERVER_HOST", compiled.game_server_host},
                         {"GAME_SERVER_PORT", "41001"},
                         {"CONNECT_COMMAND", "connect 127.0.0.1:41001"},
                         {"FIVEM_INSTALLER_URL", "http://127.0.0.1:41000/client/FiveM.exe"},
                         {"FIVEM_SITE_URL", compiled.fivem_site_url},
                     }));
}
#endif

TEST(TrayModel, FourRowsInOrder) {
    auto rows = tray_menu();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].id, "open");
    EXPECT_EQ(rows[0].text, "Abrir");
    EXPECT_EQ(rows[1].id, "status");
    EXPECT_EQ(rows[1].text, "Estado del servidor");
    // The row at index 2 is a separator, so only its flag is checked.
    EXPECT_TRUE(rows[2].separator);
    EXPECT_EQ(rows[3].id, "quit");
    EXPECT_EQ(rows[3].text, "Salir");
}

TEST(TrayModel, MenuAndIconHandlers) {
    EXPECT_EQ(on_tray_menu_event("open"), TrayAction::ShowWindow);
    EXPECT_EQ(on_tray_menu_event("status"), TrayAction::ShowWindowThenStatus);
    EXPECT_EQ(on_tray_menu_event("quit"), TrayAction::Quit);
    // Ids match with case, and an unknown or empty id does nothing.
    EXPECT_EQ(on_tray_menu_event("Quit"), TrayAction::None);
    EXPECT_EQ(on_tray_menu_event(""), TrayAction::None);

    using K = IconEventKind;
    using B = MouseButton;
    using S = ButtonState;
    struct Case {
        TrayIconEvent ev;
        TrayAction want;
    } cases[] = {
        {{K::Click, B::Left, S::Released}, TrayAction::ShowWindow},
        {{K::Click, B::Left, S::Pressed}, TrayAction::None},
        {{K::Click, B::Right, S::Released}, TrayAction::None},
        {{K::Click, B::Middle, S::Released}, TrayAction::None},
        {{K::DoubleClick, B::Left, S::Released}, TrayAction::None},
        {{K::Enter, B::Left, S::Released}, TrayAction::None},
        {{K::Move, B::Left, S::Released}, TrayAction::None},
        {{K::Leave, B::Left, S::Released}, TrayAction::None},
    };
    // Only a released left click acts; a press, other buttons, double clicks and hover events do
    // nothing.
    for (const auto& c : cases) EXPECT_EQ(on_tray_icon_event(c.ev), c.want);
}

TEST(TrayModel, TrayHostRequestsAreTheClicksTheyStandFor) {
    using B = MouseButton;
    struct Case {
        std::string_view method;
        std::optional<B> button;
        TrayAction action;
    } cases[] = {
        {"Activate", B::Left, TrayAction::ShowWindow},
        {"SecondaryActivate", B::Middle, TrayAction::None},
        {"ContextMenu", B::Right, TrayAction::None},
        {"Scroll", std::nullopt, TrayAction::None},
        {"activate", std::nullopt, TrayAction::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        // Activate stands for a left click, SecondaryActivate for a middle click and ContextMenu
        // for a right click; Scroll and any other name, lowercase "activate" included, give no
        // click.
        auto click = tray_host_click(c.method);
        ASSERT_EQ(click.has_value(), c.button.has_value());
        if (!click) continue;
        EXPECT_EQ(click->kind, IconEventKind::Click);
        EXPECT_EQ(click->button, *c.button);
        EXPECT_EQ(click->state, ButtonState::Released);
        // Passing the produced click through the icon handler keeps the tray host path and the
        // direct click path in agreement.
        EXPECT_EQ(on_tray_icon_event(*click), c.action);
    }
}

TEST(TrayModel, IconPixelsGoAlphaFirstInNetworkOrder) {
    const std::vector<std::uint8_t> rgba = {0xdb, 0x21, 0x2b, 0xff,   // opaque red
                                            0x10, 0x20, 0x30, 0x80,   // half-clear
                                            0x00, 0x00, 0x00, 0x00};  // clear
    // Each RGBA pixel becomes A, R, G, B: the alpha byte moves to the front and the colours keep
    // their order, so db 21 2b ff becomes ff db 21 2b.
    EXPECT_EQ(argb32_network_order(rgba), (std::vector<std::uint8_t>{0xff, 0xdb, 0x21, 0x2b,  //
                                                                    0x80, 0x10, 0x20, 0x30,  //
                                                                    0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(argb32_network_order(kWindowIcon).size(), kIconBytes);
}

TEST(TrayModel, CloseRequestFollowsTheFlag) {
    tolv::commands::TrayPrefs prefs;
    // Default prefs close to the tray, so a close hides the window and vetoes the close.
    EXPECT_EQ(on_close_requested(prefs), CloseDecision::HideAndVeto);  // true at start
    prefs.close_to_tray = false;
    EXPECT_EQ(on_close_requested(prefs), CloseDecision::LetClose);
    prefs.close_to_tray = true;
    EXPECT_EQ(on_close_requested(prefs), CloseDecision::HideAndVeto);
}

namespace {
// Records each reply so a test can check it came exactly once and what it held; it starts as a
// failure so a missing reply is never read as success.
struct Answer {
    int calls = 0;
    tolv::Result<Json> value = tolv::fail("unset");
    Reply reply() {
        // The lambda holds this, so the Answer must outlive the reply; the tests read it right
        // after route_text returns, so here the reply is made before that return.
        return [this](tolv::Result<Json> r) {
            ++calls;
            value = std::move(r);
        };
    }
};
}  // namespace

TEST(Router, PluginNamesPassAclOthersGoToDispatcher) {
    std::vector<std::string> dispatched;
    // Returning false for a name it does not know makes the router answer "not found"; returning
    // true means the dispatcher handled and answered the request.
    Router router("main", [&](tolv::commands::CommandRequest& req) {
        if (req.name != "set_close_to_tray") return false;
        dispatched.push_back(req.name + " " + req.args->dump());
        req.respond(Json(nullptr));
        return true;
    });
    int minimized = 0;
    // A handler registered by its plugin name; it runs only when the ACL allows that name.
    router.add("plugin:window|minimize", [&](const nlohmann::json&, Reply r) {
        ++minimized;
        r(Json(nullptr));
    });

    // Each failure kind has its own message: a plugin name the ACL refuses, a plugin name with no
    // handler, an unknown plain name, text that is not a JSON object, and an object whose cmd is
    // not a string.
    struct Case {
        const char* text;
        bool ok;
        const char* error;
    } cases[] = {
        {R"({"cmd":"set_close_to_tray","args":{"enabled":false}})", true, ""},
        {R"({"cmd":"plugin:window|minimize"})", true, ""},
        {R"({"cmd":"plugin:window|set_title","args":{"value":"x"}})", false,
         "Command plugin:window|set_title not allowed by ACL"},
        {R"({"cmd":"plugin:window|title"})", false, "Command plugin:window|title not found"},
        {R"({"cmd":"Set_close_to_tray","args":{}})", false, "Command Set_close_to_tray not found"},
        {R"({"cmd":"nope"})", false, "Command nope not found"},
        {R"(not json)", false, "invalid bridge request: not a JSON object"},
        {R"({"args":{}})", false, "invalid bridge request: `cmd` must be a string"},
    };
    for (const auto& c : cases) {
        Answer a;
        router.route_text(c.text, true, a.reply());
        EXPECT_EQ(a.calls, 1) << c.text;
        EXPECT_EQ(a.value.has_value(), c.ok) << c.text;
        // The message is compared only for failures.
        if (!c.ok && !a.value) {
            EXPECT_EQ(a.value.error(), c.error);
        }
    }
    // The plugin handler and the dispatcher each ran once, and the dispatcher saw args as compact
    // JSON.
    EXPECT_EQ(minimized, 1);
    ASSERT_EQ(dispatched.size(), 1u);
    EXPECT_EQ(dispatched[0], R"(set_close_to_tray {"enabled":false})");
}

TEST(Router, APageFromElsewhereReachesNothing) {
    int dispatched = 0, plugin = 0;
    Router router("main", [&](tolv::commands::CommandRequest& req) {
        ++dispatched;
        req.respond(Json(nullptr));
        return true;
    });
    router.add("plugin:app|version", [&](const nlohmann::json&, Reply r) {
        ++plugin;
        r(Json("0.24.3"));
    });
    // With a page not served locally, plain and plugin commands alike are refused with an ACL
    // message, and neither handler runs.
    for (const char* text : {R"({"cmd":"logout"})", R"({"cmd":"plugin:app|version"})"}) {
        Answer a;
        router.route_text(text, false, a.reply());
        ASSERT_FALSE(a.value.has_value()) << text;
        EXPECT_TRUE(a.value.error().ends_with(" not allowed by ACL")) << a.value.error();
    }
    EXPECT_EQ(dispatched, 0);
    EXPECT_EQ(plugin, 0);
}

// A request nested a million deep, or larger than the bound, is answered
// with a clear error before it becomes a value; one just inside the bounds
// reaches the dispatcher whole.
TEST(Router, RequestsOutsideTheBoundsAreRefusedBeforeParsing) {
    std::optional<nlohmann::json> seen;
    Router router("main", [&](tolv::commands::CommandRequest& req) {
        seen = std::move(req.args);
        req.respond(Json(true));
        return true;
    });
    // Builds a request whose args.a is that many opening brackets followed by as many closing
    // ones; nested(2) gives {"cmd":"logout","args":{"a":[[]]}}.
    auto nested = [](std::size_t levels) {
        return R"({"cmd":"logout","args":{"a":)" + std::string(levels, '[') + std::string(levels, ']') + "}}";
    };
    struct Case {
        std::string text;
        std::string error;
    };
    // Depth counts the request object and its args too: 62 arrays plus those two is 64 and passes,
    // while 63 plus two is 65 and is refused; the size case wraps a string of max_bytes
    // characters, so the whole text is over the bound.
    const Case cases[] = {
        {nested(1'000'000), "invalid bridge request: nested deeper than 64 levels"},
        {nested(63), "invalid bridge request: nested deeper than 64 levels"},  // 63 + the request and its args
        {R"({"cmd":"logout","args":{"a":")" + std::string(tolv::json::kRequestBounds.max_bytes, 'x') + R"("}})",
         "invalid bridge request: larger than " + std::to_string(tolv::json::kRequestBounds.max_bytes) + " bytes"},
        {nested(62), ""},
    };
    for (const auto& c : cases) {
        Answer a;
        seen.reset();
        router.route_text(c.text, true, a.reply());
        ASSERT_EQ(a.calls, 1);
        if (c.error.empty()) {
            EXPECT_TRUE(a.value.has_value());
            EXPECT_TRUE(seen.has_value());
        } else {
            ASSERT_FALSE(a.value.has_value());
            EXPECT_EQ(a.value.error(), c.error);
            // A refused request never reaches the dispatcher.
            EXPECT_FALSE(seen.has_value());
        }
    }
    // A page from elsewhere is refused before its text is read at all.
    Answer a;
    router.route_text(nested(1'000'000), false, a.reply());
    // The message names no command, since none was read.
    EXPECT_EQ(a.value.error(), "Request not allowed by ACL");
}

TEST(Router, RequestWithoutArgsReachesDispatcherAsEmptyObject) {
    std::optional<nlohmann::json> seen;
    Router router("main", [&](tolv::commands::CommandRequest& req) {
        seen = req.args;
        req.respond(Json(true));
        return true;
    });
    Answer a;
    // The request has no args key at all.
    router.route_text(R"({"cmd":"logout"})", true, a.reply());
    ASSERT_TRUE(seen.has_value());
    // The dispatcher receives an empty object in place of missing args, never null.
    EXPECT_TRUE(seen->is_object() && seen->empty());
}

TEST(Router, SplitPluginName) {
    // The name splits after the "plugin:" prefix at "|"; a name without the prefix gives nothing.
    auto p = split_plugin_name("plugin:upload|download");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->plugin, "upload");
    EXPECT_EQ(p->command, "download");
    EXPECT_FALSE(split_plugin_name("upload|download"));
}
