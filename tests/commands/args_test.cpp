/*
 * Checks the argument reader that command rows use. Args is built from a command name and an
 * optional JSON value, and each typed getter returns either the value or an error string. Every
 * error carries the same prefix naming the key and the command, followed by a reason worded
 * "invalid type" or "invalid value" plus what was expected. Only the opt_ getters treat null like
 * a missing key. No value at all, the bytes-payload case, fails every getter, and a value that is
 * not an object behaves as if it had no keys.
 */
#include <gtest/gtest.h>

#include "commands/command_table.hpp"

namespace tolv::commands {
namespace {

using nlohmann::json;

// Builds the exact prefix each error starts with: prefix("n") gives "invalid args `n` for command
// `cmd_name`: ".
std::string prefix(const char* key) { return std::string("invalid args `") + key + "` for command `cmd_name`: "; }

TEST(Args, TextKinds) {
    Args a("cmd_name", json{{"s", "hola"}, {"n", nullptr}, {"i", 3}, {"e", ""}});
    EXPECT_EQ(a.text("s"), "hola");
    EXPECT_EQ(a.text("e"), "");
    // text() accepts the empty string but refuses null. The reason quotes the value found:
    // integers in backticks, strings in double quotes.
    EXPECT_EQ(a.text("n").error(), prefix("n") + "invalid type: null, expected a string");
    EXPECT_EQ(a.text("i").error(), prefix("i") + "invalid type: integer `3`, expected a string");
    EXPECT_EQ(a.text("x").error(), prefix("x") + "command cmd_name missing required key x");

    EXPECT_EQ(a.opt_text("s").value(), "hola");
    // opt_text maps both null and a missing key to nullopt, but a present value of the wrong type
    // is still an error.
    EXPECT_EQ(a.opt_text("n").value(), std::nullopt);
    EXPECT_EQ(a.opt_text("x").value(), std::nullopt);
    EXPECT_EQ(a.opt_text("i").error(), prefix("i") + "invalid type: integer `3`, expected a string");
}

TEST(Args, BooleanAndPort) {
    Args a("cmd_name", json{{"t", true},
                            {"s", "0"},
                            {"p", 35120},
                            {"zero", 0},
                            {"max", 65535},
                            {"big", 70000},
                            {"neg", -1},
                            {"f", 80.5},
                            {"ps", "80"},
                            {"null", nullptr}});
    EXPECT_EQ(a.boolean("t"), true);
    // boolean() does no coercion: neither the string "0" nor the integer 35120 becomes a boolean.
    EXPECT_EQ(a.boolean("s").error(), prefix("s") + "invalid type: string \"0\", expected a boolean");
    EXPECT_EQ(a.boolean("p").error(), prefix("p") + "invalid type: integer `35120`, expected a boolean");

    // port() accepts integers from 0 to 65535 inclusive. 70000 and -1 fail as "invalid value",
    // while a float, a string or null fail as "invalid type".
    EXPECT_EQ(a.port("p"), 35120);
    EXPECT_EQ(a.port("zero"), 0);
    EXPECT_EQ(a.port("max"), 65535);
    EXPECT_EQ(a.port("big").error(), prefix("big") + "invalid value: integer `70000`, expected u16");
    EXPECT_EQ(a.port("neg").error(), prefix("neg") + "invalid value: integer `-1`, expected u16");
    EXPECT_EQ(a.port("f").error(), prefix("f") + "invalid type: floating point `80.5`, expected u16");
    EXPECT_EQ(a.port("ps").error(), prefix("ps") + "invalid type: string \"80\", expected u16");
    EXPECT_EQ(a.port("null").error(), prefix("null") + "invalid type: null, expected u16");
    EXPECT_EQ(a.port("x").error(), prefix("x") + "command cmd_name missing required key x");

    EXPECT_EQ(a.opt_port("x").value(), std::nullopt);
    // opt_port treats null as absent, like opt_text, yet still range-checks a present integer.
    EXPECT_EQ(a.opt_port("null").value(), std::nullopt);
    EXPECT_EQ(a.opt_port("p").value(), 35120);
    EXPECT_EQ(a.opt_port("big").error(), prefix("big") + "invalid value: integer `70000`, expected u16");
}

TEST(Args, ListsMapsAndRecords) {
    Args a("cmd_name", json::parse(R"({
        "keys": ["a", "b"], "mixed": ["a", 1], "empty": [], "obj": {"b": "2", "a": "1"},
        "bad_obj": {"a": true}, "list_as_map": ["a"],
        "entry": {"id": "m", "name": "N", "version": "1", "url": "http://x", "sha256": "", "dest": "mods", "extra": 1},
        "short_entry": {"id": "m", "name": "N", "version": "1", "sha256": "", "dest": "mods"},
        "null_entry": {"id": "m", "name": null, "version": "1", "url": "u", "sha256": "", "dest": "mods"}
    })"));
    EXPECT_EQ(a.text_list("keys").value(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(a.text_list("empty").value().empty());
    // text_list fails on the non-string element and reports that element, here the integer 1.
    EXPECT_EQ(a.text_list("mixed").error(), prefix("mixed") + "invalid type: integer `1`, expected a string");
    EXPECT_EQ(a.text_list("obj").error(), prefix("obj") + "invalid type: map, expected a sequence");

    auto m = a.text_map("obj").value();
    ASSERT_EQ(m.size(), 2u);
    // text_map orders entries by key, so from {"b","a"} the first entry is "a".
    EXPECT_EQ(m.begin()->first, "a");
    EXPECT_EQ(a.text_map("bad_obj").error(), prefix("bad_obj") + "invalid type: boolean `true`, expected a string");
    EXPECT_EQ(a.text_map("list_as_map").error(), prefix("list_as_map") + "invalid type: sequence, expected a map");

    std::initializer_list<std::string_view> members = {"id", "name", "version", "url", "sha256", "dest"};
    // string_record needs each listed member as a string and drops keys that are not listed, such
    // as extra. In short_entry the missing member "url" is named, and a null member fails as a
    // type error.
    auto entry = a.string_record("entry", {"id", "name", "version", "url", "sha256", "dest"});
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(entry->at("url"), "http://x");
    EXPECT_EQ(entry->count("extra"), 0u);
    EXPECT_EQ(a.string_record("short_entry", members).error(), prefix("short_entry") + "missing field `url`");
    EXPECT_EQ(a.string_record("null_entry", members).error(),
              prefix("null_entry") + "invalid type: null, expected a string");
    EXPECT_EQ(a.string_record("keys", members).error(), prefix("keys") + "invalid type: sequence, expected a map");
}

TEST(Args, BytesPayloadFailsEveryKindThatReadsAKey) {
    // A nullopt value is the bytes-payload case. Every getter that reads a key fails with the same
    // reason.
    Args a("cmd_name", std::nullopt);
    const std::string reason = "command cmd_name expected a value for key k but the IPC call used a bytes payload";
    EXPECT_EQ(a.text("k").error(), prefix("k") + reason);
    EXPECT_EQ(a.opt_text("k").error(), prefix("k") + reason);
    EXPECT_EQ(a.boolean("k").error(), prefix("k") + reason);
    EXPECT_EQ(a.port("k").error(), prefix("k") + reason);
    EXPECT_EQ(a.opt_port("k").error(), prefix("k") + reason);
    EXPECT_EQ(a.text_list("k").error(), prefix("k") + reason);
    EXPECT_EQ(a.text_map("k").error(), prefix("k") + reason);
    EXPECT_EQ(a.string_record("k", {"id"}).error(), prefix("k") + reason);
}

TEST(Args, ArgumentsThatAreNotAnObjectHaveNoKeys) {
    // null, an array, a string and a number all act like an object with no keys: required keys are
    // reported missing and optional ones come back absent.
    for (const json& v : {json(nullptr), json::array({"x"}), json("x"), json(1)}) {
        Args a("cmd_name", v);
        EXPECT_EQ(a.text("x").error(), prefix("x") + "command cmd_name missing required key x");
        EXPECT_EQ(a.opt_text("x").value(), std::nullopt);
    }
}

}  // namespace
}  // namespace tolv::commands
