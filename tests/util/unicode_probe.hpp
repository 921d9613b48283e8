#pragma once
// One probe text per code point for checking lower-casing against ICU: the
// code point alone and in each context the final-sigma rule looks at
// (before and after a capital sigma, next to a cased letter or not). The
// spaces between the pieces are neither cased nor case-ignorable, so each
// piece is judged on its own. Shared by the table generator (which records
// a digest of ICU's answers) and the tests (which compare with it).
#include <cstdint>
#include <string>
#include <string_view>

namespace tolv::unicode_probe {

inline constexpr char32_t kLast = 0x10FFFF;

inline bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

inline void put_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// "c AcΣ cΣ AΣc AΣcB" for code point c (not a surrogate).
inline std::string text_for(char32_t c) {
    static constexpr std::string_view kSigma = "\xCE\xA3";
    std::string s;
    put_utf8(s, c);
    s += " A";
    put_utf8(s, c);
    s += kSigma;
    s += ' ';
    put_utf8(s, c);
    s += kSigma;
    s += " A";
    s += kSigma;
    put_utf8(s, c);
    s += " A";
    s += kSigma;
    put_utf8(s, c);
    s += 'B';
    return s;
}

// FNV-1a over the lower-cased probe texts of every code point, each followed
// by a NUL: one number that says whether two lower-casings agree everywhere.
class Digest {
public:
    void add(std::string_view lowered) {
        for (unsigned char b : lowered) mix(b);
        mix(0);
    }
    std::uint64_t value() const { return h_; }

private:
    void mix(unsigned char b) {
        h_ ^= b;
        h_ *= 0x100000001B3ull;
    }
    std::uint64_t h_ = 0xCBF29CE484222325ull;
};

}  // namespace tolv::unicode_probe
