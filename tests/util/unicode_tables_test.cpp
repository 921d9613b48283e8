// Lower-casing and white space come from generated tables; these tests run
// in the Linux and the Windows build alike, so both answer the same.
#include <gtest/gtest.h>

#include "util/text.hpp"
#include "util/unicode_probe.hpp"
#include "util/unicode_tables.hpp"

namespace tolv {
namespace {

TEST(LowerCasing, EveryCodePointInContextMatchesIcusDigest) {
    unicode_probe::Digest digest;
    for (char32_t c = 0; c <= unicode_probe::kLast; ++c)
        if (!unicode_probe::is_surrogate(c)) digest.add(text::lower(unicode_probe::text_for(c)));
    EXPECT_EQ(digest.value(), text::tables::kLowerDigest)
        << "lower-casing differs from ICU's (tables of Unicode " << text::tables::kUnicodeVersion << ")";
}

TEST(LowerCasing, SpecialAndContextualMappings) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"ΟΔΟΣ", "οδος"},
        {"ΟΔΟΣ ΟΔΟΣ.", "οδος οδος."},
        {"Σ", "σ"},                    // nothing cased before it
        {"ΑΣΑ", "ασα"},                // inside a word
        {"ΑΣ'", "ας'"},                // an apostrophe is passed over
        {"Α'Σ", "α'ς"},
        {"ΑΣ'Α", "ασ'α"},
        {"ΑΣ.Α", "ασ.α"},              // so is a full stop
        {"ΑΣ-Α", "ας-α"},              // a hyphen is not
        {"1Σ", "1σ"},
        {"AΣ", "aς"},                  // any cased letter counts, Latin too
        {"ΑΣ\xCC\x81", "ας\xCC\x81"},  // combining acute accent after it
        {"İSTANBUL", "i\xCC\x87stanbul"},
        {"ẞ", "ß"},
        {"\xE2\x84\xA6 \xE2\x84\xAA", "ω k"},   // ohm and kelvin signs
        {"Ⅻ", "ⅻ"},
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret, beyond the BMP
        {"Ꭰ", "\xEA\xAD\xB0"},                     // Cherokee
        {"ÀÉÎÕÜ Ñ FIVEM.EXE", "àéîõü ñ fivem.exe"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::lower(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tolv
