// Runs the real tolvanique-invoke binary against a fresh emulated machine.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "host/emulated/emulated_host.hpp"
#include "support/temp_root.hpp"
#include "util/json.hpp"

namespace {

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

struct ToolRun {
    int status = -1;
    std::string out;
};

class Invoke : public ::testing::Test {
protected:
    tolv::test::TempRoot root;
    std::filesystem::path machine = root.root() / "machine";  // the tool's own root

    ToolRun invoke(const std::vector<std::string>& args, const std::string& input = "") {
        auto in = root.root() / "stdin.txt";
        auto out = root.root() / "stdout.txt";
        std::ofstream(in, std::ios::binary | std::ios::trunc) << input;
        std::string cmd = quote(TOLV_INVOKE_BIN);
        for (const auto& a : args) cmd += " " + quote(a);
        cmd += " < " + quote(in.string()) + " > " + quote(out.string()) + " 2>/dev/null";
        ToolRun r;
        int st = std::system(cmd.c_str());
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        std::ifstream f(out, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        r.out = ss.str();
        return r;
    }
    std::vector<std::string> with_root(std::vector<std::string> rest) {
        rest.insert(rest.begin(), {"--root", machine.string()});
        return rest;
    }
};

TEST_F(Invoke, OneCommandPrintsOneLine) {
    auto r = invoke(with_root({"detect_fivem"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"ok\":{\"installed\":false,\"path\":null,\"via\":null}}\n");

    // The machine lives under the given root.
    std::filesystem::create_directories(machine / "c/Users/player/AppData/Local/FiveM/FiveM.app");
    r = invoke(with_root({"fivem_dir", "{}"}));
    EXPECT_EQ(r.out, "{\"ok\":\"C:\\\\Users\\\\player\\\\AppData\\\\Local\\\\FiveM\\\\FiveM.app\"}\n");
}

TEST_F(Invoke, ErrorsAndUnknownCommandsStillExitZero) {
    auto r = invoke(with_root({"backup_read", R"({"path":"C:\\missing.json"})"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"err\":\"" + tolv::host::os_error(ENOENT).text() + "\"}\n");

    r = invoke(with_root({"Detect_fivem"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"err\":\"Command Detect_fivem not found\"}\n");

    r = invoke(with_root({"set_close_to_tray", R"({"enabled":"0"})"}));
    EXPECT_EQ(r.out,
              "{\"err\":\"invalid args `enabled` for command `set_close_to_tray`: invalid type: string \\\"0\\\", "
              "expected a boolean\"}\n");
}

TEST_F(Invoke, UsageErrorsExitTwo) {
    const std::vector<std::string> bad[] = {
        {"detect_fivem"},                                            // no root
        with_root({"backup_read", "{not json"}),                     // bad ARGS_JSON
        with_root({"--setting", "NO_SUCH_KEY=1", "detect_fivem"}),   // unknown setting
        with_root({"--setting", "GAME_SERVER_PORT=99999", "x_cmd"}), // bad value
        with_root({"--bogus", "detect_fivem"}),
        with_root({"detect_fivem", "{}", "extra"}),
    };
    for (const auto& args : bad) {
        auto r = invoke(args);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_EQ(r.out, "");
    }
    auto ok = invoke(with_root({"--setting", "SERVICE_BASE_URL=http://127.0.0.1:1", "detect_gtav"}));
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "{\"ok\":[]}\n");
}

TEST_F(Invoke, StdinRequestsAreAnsweredInOrderInOneProcess) {
    std::filesystem::create_directories(machine / "c/Docs");
    std::string input =
        "{\"cmd\":\"backup_write\",\"args\":{\"path\":\"C:\\\\Docs\\\\b.json\",\"contents\":\"{\\\"a\\\":1}\"}}\n"
        "\n"
        "not json\n"
        "{\"cmd\":\"backup_read\",\"args\":{\"path\":\"C:\\\\Docs\\\\b.json\"}}\n"
        "{\"cmd\":\"detect_gtav\"}\n"
        "{\"cmd\":\"nope_nope\",\"args\":{}}\n"
        "{\"args\":{}}\n";
    auto r = invoke(with_root({}), input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "{\"ok\":null}\n"
              "{\"err\":\"invalid request line: not JSON\"}\n"
              "{\"ok\":\"{\\\"a\\\":1}\"}\n"
              "{\"ok\":[]}\n"
              "{\"err\":\"Command nope_nope not found\"}\n"
              "{\"err\":\"invalid request line: missing string member cmd\"}\n");
}

// Requests nested a million deep or over the size bound are answered with a
// clear error before they become values; the process lives on and answers
// the next line.
TEST_F(Invoke, RequestsOutsideTheBoundsAreRefusedBeforeParsing) {
    const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    const std::string big(tolv::json::kRequestBounds.max_bytes, 'x');
    auto r = invoke(with_root({}), "{\"cmd\":\"detect_gtav\",\"args\":{\"a\":" + deep + "}}\n" +
                                       "{\"cmd\":\"detect_gtav\",\"args\":{\"a\":\"" + big + "\"}}\n" +
                                       "{\"cmd\":\"detect_gtav\"}\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "{\"err\":\"invalid request line: nested deeper than 64 levels\"}\n"
              "{\"err\":\"invalid request line: larger than " + std::to_string(tolv::json::kRequestBounds.max_bytes) +
                  " bytes\"}\n"
              "{\"ok\":[]}\n");

    // ARGS_JSON on the command line (as deep as one argument can carry).
    r = invoke(with_root({"detect_gtav", std::string(60'000, '[') + std::string(60'000, ']')}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"err\":\"invalid arguments: nested deeper than 64 levels\"}\n");
}

}  // namespace
