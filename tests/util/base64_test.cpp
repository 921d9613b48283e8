/*
 * Checks base64 encoding in the standard and URL-safe alphabets, and that decoding gives the input
 * back or refuses malformed text.
 */
#include <gtest/gtest.h>

#include "util/base64.hpp"

using namespace tolv;

TEST(Base64, KnownVectorsBothAlphabets) {
    // RFC 4648 test vectors, plus bytes that differ between the alphabets.
    struct Case {
        std::string in, std, url;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64::encode(c.in), c.std) << c.in;
        EXPECT_EQ(base64::encode_url(c.in), c.url) << c.in;
        // Only the standard form is decoded here; the URL form drops its padding, as "Zg" shows.
        EXPECT_EQ(base64::decode(c.std), c.in) << c.std;
    }
}

TEST(Base64, DecodeRefusesMalformedText) {
    // Refused: padding too short, too long, followed by data or leading, a byte outside the
    // alphabet, and the URL alphabet's "-_".
    for (std::string_view bad : {"Zg=", "Z===", "Zg=a", "Zm9v!A==", "-_-_", "=Zm8"})
        EXPECT_FALSE(base64::decode(bad)) << bad;
}
