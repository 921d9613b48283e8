/*
 * Validates, repairs, escapes and converts text between UTF-8 and UTF-16, lowercases and
 * name-folds it through generated Unicode tables, and trims or finds Unicode whitespace. Every
 * UTF-8 reader goes through decode, which accepts only well-formed sequences and reports the
 * length of each maximal invalid subpart. Because of this, repair, escaping, UTF-16 conversion and
 * trimming all split bad input into the same pieces. Tables are searched with upper_bound and must
 * be sorted by their first code point.
 */
#include "util/text.hpp"

#include <algorithm>
#include <span>

#include "util/unicode_tables.hpp"

namespace tolv::text {
namespace {

using namespace tables;


// Decodes one code point at s[i]; returns its length, or 0 for an invalid
// sequence (then `bad` is the length of the maximal invalid subpart).
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp, std::size_t& bad) {
    // Callers must pass i < s.size().
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    std::size_t need;
    char32_t lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        cp = b & 0x0F;
        // The narrowed second-byte ranges reject overlong forms after E0 and F0, UTF-16 surrogates
        // after ED, and values above U+10FFFF after F4.
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        cp = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        // C0, C1, F5 to FF and stray continuation bytes are invalid on their own and count as one
        // bad byte.
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            // A truncated or broken sequence reports the lead byte plus the valid continuations
            // seen so far. For example, E2 82 41 gives bad 2, and the 41 is decoded next as 'A'.
            bad = k;
            return 0;
        }
        auto c = static_cast<unsigned char>(s[i + k]);
        char32_t l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
        if (c < l || c > h) {
            bad = k;
            return 0;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    return need + 1;
}

void append_utf8(std::string& out, char32_t cp) {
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

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool in_set(std::span<const Range> set, char32_t c) {
    // Finds the last range starting at or below c; c is in the set only if that range also ends at
    // or after c.
    auto it = std::upper_bound(set.begin(), set.end(), c, [](char32_t v, const Range& r) { return v < r.first; });
    return it != set.begin() && c <= std::prev(it)->last;
}

// `c` through one of the generated case tables.
char32_t map_case(std::span<const CaseRun> runs, char32_t c) {
    auto it = std::upper_bound(runs.begin(), runs.end(), c, [](char32_t v, const CaseRun& r) { return v < r.first; });
    if (it == runs.begin()) return c;
    const CaseRun& r = *std::prev(it);
    // A run covers every step-th code point from its first. With a step of 2, alternate code
    // points are mapped and the ones between come back unchanged. The delta may be negative.
    if (c > r.last || (c - r.first) % r.step != 0) return c;
    return static_cast<char32_t>(static_cast<std::int32_t>(c) + r.delta);
}

char32_t lower_simple(char32_t c) { return map_case(kLowerRuns, c); }

// This is a linear search, and the returned pointer refers into the static table, so it stays
// valid.
const std::string_view* lower_special(char32_t c) {
    for (const auto& s : kLowerSpecials)
        if (s.cp == c) return &s.lower;
    return nullptr;
}

// Whether a cased letter comes next in direction `dir` from position i,
// case-ignorable characters (apostrophes, combining marks) passed over.
bool cased_letter_beside(const std::u32string& cps, std::size_t i, int dir) {
    for (std::size_t j = i;;) {
        if (dir < 0) {
            if (j == 0) return false;
            --j;
        } else {
            if (++j >= cps.size()) return false;
        }
        // Ignorable characters are stepped over; the first other character, or the edge of the
        // text, decides.
        if (in_set(kCaseIgnorable, cps[j])) continue;
        return in_set(kCased, cps[j]);
    }
}

// Capital sigma ends a word (and becomes final sigma) when a cased letter
// comes before it and none after it.
bool final_sigma(const std::u32string& cps, std::size_t i) {
    return cased_letter_beside(cps, i, -1) && !cased_letter_beside(cps, i, +1);
}


}  // namespace

namespace {

// Valid sequences copied; `bad` writes each maximal invalid subpart.
template <class Bad>
std::string rewrite_invalid_utf8(std::string_view s, Bad bad_part) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        std::size_t bad = 0;
        std::size_t n = decode(s, i, cp, bad);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            bad_part(out, s.substr(i, bad));
            i += bad;
        }
    }
    return out;
}

}  // namespace

std::string repair_utf8(std::string_view s) {
    // Each maximal invalid subpart arrives whole, so one U+FFFD is written per subpart, not per
    // byte.
    return rewrite_invalid_utf8(s, [](std::string& out, std::string_view) { out.append(kReplacement); });
}

// Empty text is valid, and the first invalid sequence ends the scan.
bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        std::size_t bad = 0;
        std::size_t n = decode(s, i, cp, bad);
        if (!n) return false;
        i += n;
    }
    return true;
}

namespace {

void append_hex(std::string& out, const char* prefix, unsigned v, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += prefix;
    // Writes `digits` hex digits, most significant first; for example, 0x9F with 2 digits gives
    // "9f".
    for (int d = digits - 1; d >= 0; --d) out.push_back(kHex[(v >> (4 * d)) & 0xF]);
}

// UTF-16 to UTF-8; `lone` writes an unpaired surrogate.
template <class Lone>
std::string utf16_to_utf8(std::u16string_view s, Lone lone) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // A high surrogate pairs only with a low surrogate that immediately follows it: D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Any other surrogate is unpaired and goes to `lone` instead of being encoded.
            lone(out, c);
            continue;
        }
        append_utf8(out, c);
    }
    return out;
}

}  // namespace

std::string escape_invalid_utf8(std::string_view s) {
    return rewrite_invalid_utf8(s, [](std::string& out, std::string_view part) {
        // Each byte of the bad subpart is written as \x followed by two lower-case hex digits.
        for (unsigned char b : part) append_hex(out, "\\x", b, 2);
    });
}

std::string from_utf16(std::u16string_view s) {
    return utf16_to_utf8(s, [](std::string& out, char32_t) { append_utf8(out, 0xFFFD); });
}

bool is_valid_utf16(std::u16string_view s) {
    // The converted string is built and thrown away; only the flag set by the callback matters.
    bool ok = true;
    (void)utf16_to_utf8(s, [&](std::string&, char32_t) { ok = false; });
    return ok;
}

std::string escape_invalid_utf16(std::u16string_view s) {
    return utf16_to_utf8(s, [](std::string& out, char32_t c) { append_hex(out, "\\u", static_cast<unsigned>(c), 4); });
}

std::u16string to_utf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        std::size_t bad = 0;
        std::size_t n = decode(s, i, cp, bad);
        // Each maximal invalid subpart becomes one U+FFFD, the same as in repair_utf8.
        if (!n) {
            cp = 0xFFFD;
            n = bad;
        }
        i += n;
        // Code points above the BMP become a surrogate pair, which reverses the arithmetic in
        // utf16_to_utf8.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// Counts UTF-16 code units after repair; for example, a 4-byte UTF-8 character counts as 2.
std::size_t utf16_length(std::string_view s) { return to_utf16(s).size(); }

std::string lower(std::string_view s) {
    // ASCII is valid UTF-8 as it stands: most paths need no repair pass.
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return ascii_lower(s);
    // Repair comes first so that decode below never returns 0. On raw invalid input, the loop
    // would stop advancing.
    std::string fixed = repair_utf8(s);
    std::u32string cps;
    cps.reserve(fixed.size());
    for (std::size_t i = 0; i < fixed.size();) {
        char32_t cp;
        std::size_t bad = 0;
        i += decode(fixed, i, cp, bad);  // repaired text always decodes
        cps.push_back(cp);
    }
    std::string out;
    out.reserve(fixed.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        char32_t c = cps[i];
        // Checked before the special table, so a capital sigma with a cased letter before it and
        // none after becomes final sigma U+03C2. Any other capital sigma falls through to the
        // tables.
        if (c == 0x3A3 && final_sigma(cps, i)) {
            append_utf8(out, 0x3C2);
        } else if (auto special = lower_special(c)) {
            out.append(*special);
        } else {
            append_utf8(out, lower_simple(c));
        }
    }
    return out;
}

std::string ascii_lower(std::string_view s) {
    // Only A to Z change. Bytes of multi-byte UTF-8 sequences are all 0x80 or above, so they pass
    // through untouched.
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        // Non-ASCII bytes must match exactly.
        if (x != y) return false;
    }
    return true;
}

char16_t name_upper(char16_t unit) {
    if (unit < 0x80) return (unit >= 'a' && unit <= 'z') ? static_cast<char16_t>(unit - 32) : unit;
    // The table maps BMP units to BMP units only.
    return static_cast<char16_t>(map_case(kUpperRuns, unit));
}

std::string fold_name(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // decode rejects encoded surrogates, so every code point at or below 0xFFFF that reaches
    // name_upper is a whole BMP character.
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        std::size_t bad = 0;
        const std::size_t n = decode(s, i, cp, bad);
        if (!n) {
            out.append(s.substr(i, bad));  // kept byte for byte
            i += bad;
        } else if (cp > 0xFFFF) {
            out.append(s.substr(i, n));  // two code units, neither of which has a case
            i += n;
        } else {
            append_utf8(out, name_upper(static_cast<char16_t>(cp)));
            i += n;
        }
    }
    return out;
}

bool names_equal(std::string_view a, std::string_view b) {
    // Text that is equal apart from ASCII case also folds equally, so this cheap check only saves
    // work. Otherwise both folds are built and compared.
    if (a.size() == b.size() && iequals_ascii(a, b)) return true;
    return fold_name(a) == fold_name(b);
}

bool is_unicode_space(char32_t c) { return in_set(kWhiteSpace, c); }

std::string_view trim(std::string_view s) {
    // Front.
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        std::size_t bad = 0;
        std::size_t n = decode(s, i, cp, bad);
        // Front trimming stops at the first invalid sequence as well as at the first non-space.
        if (!n || !is_unicode_space(cp)) break;
        i += n;
    }
    s.remove_prefix(i);
    // Back: find the start of each trailing code point.
    while (!s.empty()) {
        // Steps back over at most three continuation bytes to reach the probable lead byte.
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
        char32_t cp;
        std::size_t bad = 0;
        std::size_t n = decode(s, start, cp, bad);
        // The decoded sequence must end exactly at the end of the text. An invalid or truncated
        // tail stops the trim and is kept.
        if (n != s.size() - start || !is_unicode_space(cp)) break;
        s.remove_suffix(n);
    }
    return s;
}

std::size_t find_space(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        std::size_t bad = 0;
        std::size_t n = decode(s, i, cp, bad);
        if (!n) {
            // Invalid subparts are skipped and never reported as space; the result is a byte
            // offset.
            i += bad;
            continue;
        }
        if (is_unicode_space(cp)) return i;
        i += n;
    }
    return std::string_view::npos;
}

bool contains_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

std::string hex_lower(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        // The high nibble comes first; for example, byte 0xAB gives "ab".
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

}  // namespace tolv::text
