// The generated Unicode tables against ICU itself, code point by code point.
// Linux build only: the Windows build has no ICU and checks the digest.
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "util/text.hpp"
#include "util/unicode_probe.hpp"
#include "util/unicode_tables.hpp"

namespace tolv {
namespace {

// Appended to each failure: the tables are made from ICU and must be remade when it changes.
constexpr const char* kRegenerate = " (after an ICU update: cmake --build build --target unicode-tables)";

std::string icu_lower(const std::string& utf8) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // The root locale gives lower-casing with no language's special rules, applied to the whole
    // probe text.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

TEST(UnicodeTables, ComeFromThisMachinesIcu) {
    UVersionInfo v;
    u_getUnicodeVersion(v);
    char version[U_MAX_VERSION_STRING_LENGTH];
    u_versionToString(v, version);
    // The tables record the Unicode version they were made from; it must equal the version of the
    // ICU linked here.
    EXPECT_STREQ(text::tables::kUnicodeVersion, version) << kRegenerate;
}

TEST(UnicodeTables, LowerCasingMatchesIcuOnEveryCodePointInContext) {
    int failures = 0;
    // Stops after 20 mismatches so that a stale table does not flood the output.
    for (char32_t c = 0; c <= unicode_probe::kLast && failures < 20; ++c) {
        if (unicode_probe::is_surrogate(c)) continue;
        std::string probe = unicode_probe::text_for(c);
        std::string want = icu_lower(probe);
        std::string got = text::lower(probe);
        if (got != want) {
            ++failures;
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c) << ": \"" << got << "\", ICU \"" << want
                          << "\"" << kRegenerate;
        }
    }
}

// File names: ICU's simple upper-case mapping, one BMP code unit to one.
TEST(UnicodeTables, NameUpperCasingMatchesIcuOnEveryCodeUnit) {
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        if (unicode_probe::is_surrogate(c)) continue;
        // A file name keeps one code unit per code unit: where ICU's upper case falls beyond the
        // BMP or on a surrogate, the unit must stay as it is.
        auto want = static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
        if (want > 0xFFFF || unicode_probe::is_surrogate(want)) want = c;
        ASSERT_EQ(text::name_upper(static_cast<char16_t>(c)), want) << "U+" << std::hex << static_cast<unsigned>(c)
                                                                    << kRegenerate;
    }
}

TEST(UnicodeTables, WhiteSpaceMatchesIcuOnEveryCodePoint) {
    // Every code point to kLast, surrogates included, must agree with ICU's White_Space property.
    for (char32_t c = 0; c <= unicode_probe::kLast; ++c)
        ASSERT_EQ(text::is_unicode_space(c), u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0)
            << "U+" << std::hex << static_cast<unsigned>(c) << kRegenerate;
}

}  // namespace
}  // namespace tolv
