/*
 * Checks the text helpers (UTF-8 repair and escaping, UTF-16 conversion and lengths, Unicode
 * lower-casing, white space trimming and search, hex output) alongside JSON: key order in output,
 * replacing invalid text, reporting bad input, and bounded parsing that judges size and depth
 * before building a value. Settings::set by key name closes the file.
 */
#include <gtest/gtest.h>

#include "util/json.hpp"
#include "util/settings.hpp"
#include "util/text.hpp"

namespace tolv {
namespace {

// The replacement mark the repairs and lossy conversions below write.
const std::string kFffd = "\xEF\xBF\xBD";

// A sequence that starts well but is cut short yields one mark; bytes that no valid sequence could
// begin with (overlong, surrogate, above the range) yield one mark each.
TEST(Text, RepairReplacesEachMaximalBadSubpart) {
    struct Case {
        std::string in;
        std::string want;
    } cases[] = {
        {"plain ñ 🎮", "plain ñ 🎮"},
        {"a\xFF" "b", "a" + kFffd + "b"},
        {"\xE2\x82", kFffd},                                 // truncated 3-byte sequence: one mark
        {"\xE2\x82" "x", kFffd + "x"},
        {"\xC0\xAF", kFffd + kFffd},                         // overlong: each byte
        {"\xED\xA0\x80", kFffd + kFffd + kFffd},             // surrogate half
        {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
        {"\xF0\x9F\x8E", kFffd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::repair_utf8(c.in), c.want);
        // Text is valid exactly when repairing it changes nothing.
        EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.want);
    }
}

TEST(Text, Utf16RoundTripAndLoneSurrogates) {
    std::string s = "Jugar ñ 🎮";
    EXPECT_EQ(text::from_utf16(text::to_utf16(s)), s);
    // Counts UTF-16 code units: the emoji takes two and "a" one, so 3.
    EXPECT_EQ(text::utf16_length("🎮a"), 3u);
    std::u16string lone = {u'a', static_cast<char16_t>(0xD83C), u'b', static_cast<char16_t>(0xDC00)};
    // Each unpaired surrogate becomes one mark, a high one followed by a non-low unit included.
    EXPECT_EQ(text::from_utf16(lone), "a" + kFffd + "b" + kFffd);
    EXPECT_FALSE(text::is_valid_utf16(lone));
    EXPECT_TRUE(text::is_valid_utf16(text::to_utf16(s)));
    // Escaped, each lone half keeps its own value: two such names stay two.
    EXPECT_EQ(text::escape_invalid_utf16(lone), "a\\ud83cb\\udc00");
    EXPECT_EQ(text::escape_invalid_utf16(text::to_utf16(s)), s);
}

// Invalid bytes written out one by one, valid text kept: what a name that
// is no UTF-8 is shown as.
TEST(Text, EscapingInvalidUtf8) {
    const struct {
        std::string in, want;
    } cases[] = {
        {"plain ñ 🎮", "plain ñ 🎮"},
        {"a\xFF.rpf", "a\\xff.rpf"},
        {"a\xFE.rpf", "a\\xfe.rpf"},
        {"\xE2\x82" "x", "\\xe2\\x82x"},
        {"\xC0\xAF", "\\xc0\\xaf"},
        {"a\xEF\xBF\xBD", "a\xEF\xBF\xBD"},  // U+FFFD itself is text
    };
    // Only bytes that are not UTF-8 are written as \x escapes, two lower-case hex digits each;
    // valid sequences pass through.
    for (const auto& c : cases) EXPECT_EQ(text::escape_invalid_utf8(c.in), c.want);
}

TEST(Text, FullUnicodeLowerCasing) {
    EXPECT_EQ(text::lower("FIVEM.EXE"), "fivem.exe");
    EXPECT_EQ(text::lower("ÀÉÎÕÜ Ñ"), "àéîõü ñ");
    // The last sigma of the word lowers to the final form, so lowering looks at the letter's
    // context.
    EXPECT_EQ(text::lower("ΟΔΟΣ"), "οδος");         // final sigma in context
    EXPECT_EQ(text::lower("\xC4\xB0"), "i\xCC\x87");  // İ becomes two code points
    EXPECT_EQ(text::lower("A\xFF"), "a" + kFffd);
    // ascii_lower leaves every non-ASCII byte as it is.
    EXPECT_EQ(text::ascii_lower("ÀB"), "Àb");
    EXPECT_TRUE(text::iequals_ascii("FiveM.App", "fivem.app"));
    EXPECT_FALSE(text::iequals_ascii("fivem.app", "fivem.ap"));
}

TEST(Text, TrimAndFindUnicodeWhiteSpace) {
    // Trimming takes multi-byte Unicode white space from both ends, not just ASCII.
    EXPECT_EQ(text::trim(" \t\r\n\xE3\x80\x80" "a b\xC2\xA0\xE2\x80\xA8"), "a b");
    EXPECT_EQ(text::trim("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not white space
    EXPECT_EQ(text::trim("   "), "");
    EXPECT_EQ(text::trim("ñ"), "ñ");
    // The answer is a byte offset: "ab" is two bytes, so the space after it is at 2.
    EXPECT_EQ(text::find_space("ab\xC2\xA0" "c d"), 2u);
    EXPECT_EQ(text::find_space("abc"), std::string_view::npos);
    EXPECT_TRUE(text::contains_nul(std::string("a\0b", 3)));
}

TEST(Text, HexLowerGivesTwoDigitsPerByte) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    // Each byte gives two digits, 0x00 included, so four bytes give eight.
    EXPECT_EQ(text::hex_lower(bytes), "000fa5ff");
    EXPECT_EQ(text::hex_lower({}), "");
}

TEST(Json, GenericObjectsAreSortedByteWiseAndRecordsKeepTheirOrder) {
    json::Generic g = json::Generic::parse(R"({"b":1,"a":{"z":true,"Z":false},"é":2,"A":[{"y":1,"x":2}]})");
    // Generic keys sort by byte value at every depth, inside arrays too: "A" and "Z" before "a"
    // and "b", and the multi-byte "é" last.
    EXPECT_EQ(json::compact(g), R"({"A":[{"x":2,"y":1}],"a":{"Z":false,"z":true},"b":1,"é":2})");
    EXPECT_EQ(json::compact(json::sorted(g)), json::compact(g));

    // An Ordered object writes its keys in the order they were set.
    json::Ordered rec = json::Ordered::object();
    rec["installed"] = true;
    rec["path"] = nullptr;
    rec["via"] = "carpeta";
    EXPECT_EQ(json::compact(rec), R"({"installed":true,"path":null,"via":"carpeta"})");
    EXPECT_EQ(json::compact(json::sorted(rec)), R"({"installed":true,"path":null,"via":"carpeta"})");
    EXPECT_EQ(json::pretty(rec), "{\n  \"installed\": true,\n  \"path\": null,\n  \"via\": \"carpeta\"\n}");
}

TEST(Json, InvalidUtf8IsReplacedAndBadTextIsReported) {
    json::Ordered v = std::string("Jos\xE9");
    // A byte that is not UTF-8 is replaced by the mark when written, not refused.
    EXPECT_EQ(json::compact(v), "\"Jos" + kFffd + "\"");
    bool ok = true;
    // Failure comes back through the flag, not as an exception.
    json::parse("{\"a\":", &ok);
    EXPECT_FALSE(ok);
    auto good = json::parse_ordered(R"({"b":1,"a":2})", &ok);
    EXPECT_TRUE(ok);
    // Parsing into Ordered keeps the text's key order: "b" stays before "a".
    EXPECT_EQ(json::compact(good), R"({"b":1,"a":2})");
}

// Text from outside is judged on its shape before a value is built:
// brackets inside strings (escaped quotes included) do not nest.
TEST(Json, BoundedParsingRefusesDeepOrLargeTextFirst) {
    // 64 bytes at most and 3 levels of nesting, as the error texts below read.
    const json::Bounds b{64, 3};
    struct Case {
        std::string text;
        std::string error;  // empty: parsed
    };
    // Each opening bracket or brace adds a level; brackets inside strings, escaped quotes
    // included, add none; siblings do not add up; size is judged before depth, so a million "[" is
    // only "larger".
    const Case cases[] = {
        {R"([[[1]]])", ""},
        {R"([[[[1]]]])", "nested deeper than 3 levels"},
        {R"({"a":{"b":[2]}})", ""},
        {R"({"a":{"b":[{}]}})", "nested deeper than 3 levels"},
        {R"(["[[[[[[", "\"[[[[", "\\"])", ""},
        {R"([[1],[2],[3],[[4]]])", ""},
        {std::string(65, ' '), "larger than 64 bytes"},
        {R"([[[)", "not JSON"},
        {std::string(1'000'000, '['), "larger than 64 bytes"},
    };
    for (const auto& c : cases) {
        auto r = json::parse_bounded(c.text, b);
        // An accepted text maps to an empty error so both outcomes compare against one column.
        EXPECT_EQ(r ? "" : r.error(), c.error) << c.text.substr(0, 40);
    }
    // A million levels against the real bounds: refused, and quickly enough
    // that nothing is built.
    const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    EXPECT_EQ(json::parse_bounded(deep, json::kRequestBounds).error(), "nested deeper than 64 levels");
    // Counting stops one past the limit, so a million levels report 65.
    EXPECT_EQ(json::nesting_depth(deep, 64), 65u);
}

TEST(SettingsTest, OverridesByKeyName) {
    Settings s = Settings::compiled();
    // Keys are matched exactly as upper-case names; "service_base_url" is refused.
    EXPECT_TRUE(s.set("SERVICE_BASE_URL", "http://127.0.0.1:9"));
    EXPECT_EQ(s.service_base_url, "http://127.0.0.1:9");
    EXPECT_TRUE(s.set("GAME_SERVER_PORT", "30120"));
    EXPECT_EQ(s.game_server_port, 30120u);
    // A refused port, out of range or not all digits, leaves the earlier 30120 in place.
    EXPECT_FALSE(s.set("GAME_SERVER_PORT", "70000"));
    EXPECT_FALSE(s.set("GAME_SERVER_PORT", "12x"));
    EXPECT_FALSE(s.set("service_base_url", "x"));
    EXPECT_EQ(s.game_server_port, 30120u);
}

}  // namespace
}  // namespace tolv
