// The settings a run of the launcher takes: the compiled ones, which only a
// demo build lets the environment move to another sample service. This file
// also runs as a Windows program built with the release profile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "util/settings.hpp"

namespace tolv {
namespace {

// The two variables a demo build reads; their names also begin the error texts the refusal cases
// expect.
constexpr const char* kServiceVar = "TOLVANIQUE_DEMO_SERVICE_URL";
constexpr const char* kPortVar = "TOLVANIQUE_DEMO_GAME_PORT";

void set_env(const char* name, const char* value) {
#ifdef _WIN32
    // An empty value given to _putenv_s removes the variable, so nullptr unsets it here as
    // unsetenv does elsewhere.
    _putenv_s(name, value ? value : "");
#else
    if (value) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
#endif
}

// Fixture whose only job is to unset both variables after each test, so a later test's
// for_this_run starts from an unmoved environment.
class RunSettings : public ::testing::Test {
protected:
    void TearDown() override {
        set_env(kServiceVar, nullptr);
        set_env(kPortVar, nullptr);
    }
};

#if TOLV_DEMO_OVERRIDES

// A demo build's settings, written out so the cases do not depend on the
// values this build was configured with.
Settings demo() {
    // Starting from compiled() keeps every field not written below, updater_pubkey among them, at
    // the build's own value.
    Settings s = Settings::compiled();
    s.service_base_url = "http://127.0.0.1:8787";
    s.discord_authorize_url = "http://127.0.0.1:8787/oauth2/authorize";
    s.discord_invite_url = "https://discord.gg/tolvanique";
    s.game_server_host = "127.0.0.1";
    s.game_server_port = 35120;
    s.connect_command = "connect 127.0.0.1:35120";
    s.fivem_installer_url = "http://127.0.0.1:8787/client/FiveM.exe";
    s.fivem_site_url = "https://fivem.net";
    s.presence_button_url = "http://127.0.0.1:8787";
    s.updater_endpoint = "http://127.0.0.1:8787/launcher/latest.json";
    return s;
}

TEST_F(RunSettings, MovingTheSampleServiceMovesEverythingUnderIt) {
    struct Case {
        // nullopt stands for a variable that is not set: that part of the move is skipped.
        std::optional<std::string> base;
        std::optional<std::string> port;
        std::string origin;  // where the service's addresses end up
        unsigned game_port;
        std::string connect;
    } cases[] = {
        {"http://127.0.0.1:41000", "41001", "http://127.0.0.1:41000", 41001, "connect 127.0.0.1:41001"},
        {"http://127.0.0.1:41000/", std::nullopt, "http://127.0.0.1:41000", 35120, "connect 127.0.0.1:35120"},
        {std::nullopt, "9", "http://127.0.0.1:8787", 9, "connect 127.0.0.1:9"},
        {"https://localhost", std::nullopt, "https://localhost", 35120, "connect 127.0.0.1:35120"},
    };
    for (const auto& c : cases) {
        // "-" marks an unset variable in the trace, since an optional cannot be streamed.
        SCOPED_TRACE(c.base.value_or("-") + " " + c.port.value_or("-"));
        Settings s = demo();
        ASSERT_TRUE(s.move_demo_service(c.base, c.port));
        EXPECT_EQ(s.service_base_url, c.origin);
        EXPECT_EQ(s.discord_authorize_url, c.origin + "/oauth2/authorize");
        EXPECT_EQ(s.fivem_installer_url, c.origin + "/client/FiveM.exe");
        EXPECT_EQ(s.presence_button_url, c.origin);
        EXPECT_EQ(s.updater_endpoint, c.origin + "/launcher/latest.json");
        // The port moves only the game port and the connect command; with no port, 35120 stays in
        // both.
        EXPECT_EQ(s.game_server_port, c.game_port);
        EXPECT_EQ(s.connect_command, c.connect);
        // What is not the service's stays.
        EXPECT_EQ(s.game_server_host, "127.0.0.1");
        EXPECT_EQ(s.discord_invite_url, "https://discord.gg/tolvanique");
        EXPECT_EQ(s.fivem_site_url, "https://fivem.net");
        EXPECT_EQ(s.updater_pubkey, demo().updater_pubkey);
    }
    // A connect command naming another server is not this game server's.
    Settings other = demo();
    other.connect_command = "connect play.example.org:35120";
    ASSERT_TRUE(other.move_demo_service(std::nullopt, "41001"));
    EXPECT_EQ(other.connect_command, "connect play.example.org:35120");
    // Another origin that merely starts alike is left alone.
    Settings alike = demo();
    alike.fivem_site_url = "http://127.0.0.1:87870/x";
    ASSERT_TRUE(alike.move_demo_service("http://127.0.0.1:41000", std::nullopt));
    EXPECT_EQ(alike.fivem_site_url, "http://127.0.0.1:87870/x");
}

TEST_F(RunSettings, RefusesWhatIsNotAnOriginOrAPort) {
    struct Case {
        std::optional<std::string> base;
        std::optional<std::string> port;
        std::string error;
    } cases[] = {
        {"127.0.0.1:41000", std::nullopt, R"(TOLVANIQUE_DEMO_SERVICE_URL is not an http:// origin: "127.0.0.1:41000")"},
        {"http://127.0.0.1:41000/api", std::nullopt,
         R"(TOLVANIQUE_DEMO_SERVICE_URL is not an http:// origin: "http://127.0.0.1:41000/api")"},
        {"http://", std::nullopt, R"(TOLVANIQUE_DEMO_SERVICE_URL is not an http:// origin: "http://")"},
        {"ftp://127.0.0.1", std::nullopt, R"(TOLVANIQUE_DEMO_SERVICE_URL is not an http:// origin: "ftp://127.0.0.1")"},
        {"http://user@127.0.0.1", std::nullopt,
         R"(TOLVANIQUE_DEMO_SERVICE_URL is not an http:// origin: "http://user@127.0.0.1")"},
        {std::nullopt, "0", R"(TOLVANIQUE_DEMO_GAME_PORT is not a port number (1-65535): "0")"},
        {std::nullopt, "65536", R"(TOLVANIQUE_DEMO_GAME_PORT is not a port number (1-65535): "65536")"},
        {"http://127.0.0.1:41000", "41x", R"(TOLVANIQUE_DEMO_GAME_PORT is not a port number (1-65535): "41x")"},
    };
    for (const auto& c : cases) {
        Settings s = demo();
        auto r = s.move_demo_service(c.base, c.port);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error(), c.error);
        // Settings compare equal to a fresh demo(), so nothing is written on refusal, not even the
        // valid base of the last case.
        EXPECT_EQ(s, demo()) << "a refused move changes nothing";
    }
}

TEST_F(RunSettings, ARunTakesTheMoveFromTheEnvironment) {
    // With both variables unset, a run takes exactly the compiled settings.
    auto plain = Settings::for_this_run();
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, Settings::compiled());

    set_env(kServiceVar, "http://127.0.0.1:41000");
    set_env(kPortVar, "41001");
    Settings want = Settings::compiled();
    // The expected result is built through the same move, so this checks that for_this_run reads
    // the variables and hands them on unchanged.
    ASSERT_TRUE(want.move_demo_service("http://127.0.0.1:41000", "41001"));
    auto moved = Settings::for_this_run();
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(*moved, want);
    EXPECT_EQ(moved->game_server_port, 41001u);

    // A bad variable fails the whole run with the same message move_demo_service gives.
    set_env(kPortVar, "many");
    auto bad = Settings::for_this_run();
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), R"(TOLVANIQUE_DEMO_GAME_PORT is not a port number (1-65535): "many")");
}

#else

// Without TOLV_DEMO_OVERRIDES both variables are set yet ignored.
TEST_F(RunSettings, AReleaseBuildCannotBeMovedByTheEnvironment) {
    set_env(kServiceVar, "http://127.0.0.1:41000");
    set_env(kPortVar, "41001");
    auto s = Settings::for_this_run();
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, Settings::compiled());
    // The compiled settings carry the config constants themselves.
    EXPECT_EQ(s->service_base_url, config::kServiceBaseUrl);
    EXPECT_EQ(s->game_server_port, config::kGameServerPort);
}

#endif

}  // namespace
}  // namespace tolv
