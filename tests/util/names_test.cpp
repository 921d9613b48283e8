// File-name comparison and Win32's reading of path text, from the shared
// tables. The same program runs in the Linux build and, as a Windows
// program, under Wine, where each answer is also set against the system's.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/windows_names.hpp"
#include "util/text.hpp"
#include "util/winpath.hpp"

namespace tolv {
namespace {

#ifdef _WIN32
std::string utf8(char16_t unit) { return text::from_utf16(std::u16string_view(&unit, 1)); }

// What the system makes of path text (GetFullPathNameW).
std::string system_full(const std::string& in) {
    const std::u16string in16 = text::to_utf16(in);
    wchar_t out[1024];
    const DWORD n = ::GetFullPathNameW(reinterpret_cast<const wchar_t*>(in16.c_str()), 1024, out, nullptr);
    if (n == 0 || n >= 1024) return "(GetFullPathNameW failed)";
    return text::from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(out), n));
}
#endif

TEST(FileNames, PairsCompareThroughTheNtfsUpperCaseTable) {
    for (const auto& p : test::ntfs_name_pairs()) {
        EXPECT_EQ(text::names_equal(p.a, p.b), p.same) << p.a << " / " << p.b;
        EXPECT_EQ(text::names_equal(p.b, p.a), p.same) << p.b << " / " << p.a;
        EXPECT_EQ(text::fold_name(p.a) == text::fold_name(p.b), p.same) << p.a << " / " << p.b;
        const std::string dir = "C:\\Dir\\";
        EXPECT_EQ(winpath::name_key(dir + p.a) == winpath::name_key("c:/dir/" + std::string(p.b)), p.same) << p.a;
    }
    // Bytes that are not UTF-8 stay apart from each other and from U+FFFD.
    EXPECT_FALSE(text::names_equal("a\xFF", "a\xFE"));
    EXPECT_FALSE(text::names_equal("a\xFF", "a\xEF\xBF\xBD"));
    EXPECT_EQ(text::fold_name("x\xFF\xC3\xA9"), "X\xFF\xC3\x89");
}

#ifdef _WIN32
// Units whose upper case is that of another lower-case letter (µ, ı, ſ, ς,
// the Greek and Cyrillic letter variants): their upper-casing is the
// simple mapping's, but Wine's table leaves them as they are.
bool upper_of_a_variant(char16_t u) {
    const char16_t up = text::name_upper(u);
    return up != u && text::lower(utf8(up)) != utf8(u);
}

bool under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// The table against the system's own, every BMP code unit.
TEST(FileNames, UpperCaseTableIsTheSystems) {
    const test::SystemUpcase upcase = test::system_upcase();
    ASSERT_NE(upcase, nullptr);
    std::set<unsigned> differ, variants;
    for (unsigned u = 0; u <= 0xFFFF; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        const auto c = static_cast<char16_t>(u);
        if (static_cast<char16_t>(upcase(static_cast<WCHAR>(c))) != text::name_upper(c)) differ.insert(u);
        if (upper_of_a_variant(c)) variants.insert(u);
        // The comparison file systems are documented to make.
        const WCHAR a = static_cast<WCHAR>(c), b = static_cast<WCHAR>(text::name_upper(c));
        if (!differ.count(u)) {
            ASSERT_EQ(::CompareStringOrdinal(&a, 1, &b, 1, TRUE), CSTR_EQUAL) << std::hex << u;
        }
    }
    if (under_wine()) {
        EXPECT_EQ(differ, variants) << "Wine's table differs beyond the letter variants";
        std::cout << "known gap of the test machine: Wine leaves " << variants.size()
                  << " letter variants (micro sign, dotless i, long s, final sigma, ...) without their upper case\n";
    } else {
        EXPECT_TRUE(differ.empty()) << differ.size() << " code units differ, the first U+" << std::hex
                                    << (differ.empty() ? 0 : *differ.begin());
    }
}
#endif

TEST(FileNames, PathTextIsReadAsWin32Does) {
    using test::PathCase;
    const std::string base = "C:\\B";
    for (const auto& c : test::win32_path_cases()) {
        const std::string in = (c.verbatim ? "\\\\?\\" + base + "\\" : base + "\\") + c.in;
        SCOPED_TRACE(in);
        const winpath::Win32Path w = winpath::win32_form(in);
        EXPECT_EQ(w.verbatim, c.verbatim);
        if (c.verbatim) {
            EXPECT_EQ(w.path, in.substr(4));
            EXPECT_EQ(w.device, "");
            continue;
        }
        if (c.outcome == PathCase::Device) {
            EXPECT_EQ(w.device, c.full);
        } else {
            EXPECT_EQ(w.device, "");
            EXPECT_EQ(w.path, base + "\\" + c.full);
        }
#ifdef _WIN32
        const std::string sys = system_full(in);
        if (c.outcome == PathCase::Device)
            EXPECT_TRUE(text::iequals_ascii(sys, "\\\\.\\" + c.full)) << sys;
        else
            EXPECT_EQ(sys, w.path);
#endif
    }
}

TEST(FileNames, OtherPathsAndDeviceNames) {
    struct Case {
        const char* in;
        const char* path;
        const char* device;
    } cases[] = {
        {"C:\\a\\b\\...", "C:\\a\\b\\", ""},         // a last name of dots names its folder
        {"C:\\a\\b\\. .", "C:\\a\\b\\", ""},
        {"C:\\a\\...\\..\\x", "C:\\a\\x", ""},     // "..." less a dot goes with the next ".."
        {"C:\\a\\CON\\x.txt", "C:\\a\\CON\\x.txt", ""},  // only the last name can be a device
        {"C:\\a\\CON\\", "C:\\a\\CON\\", ""},
        {"C:\\a\\CON\\.", "C:\\a\\CON", ""},
        {"C:\\a\\con:stream", "C:\\a\\con:stream", "con"},
        {"C:\\a\\ con", "C:\\a\\ con", ""},
        {"C:\\a\\COM10", "C:\\a\\COM10", ""},
        {"C:\\a\\LPT1", "C:\\a\\LPT1", "LPT1"},
        {"LPT1", "LPT1", "LPT1"},
        {"dir\\..\\..\\x. ", "..\\x", ""},
        {"\\\\server\\share\\nul.", "\\\\server\\share\\nul", ""},
    };
    for (const auto& c : cases) {
        const auto w = winpath::win32_form(c.in);
        EXPECT_EQ(w.path, c.path) << c.in;
        EXPECT_EQ(w.device, c.device) << c.in;
        EXPECT_FALSE(w.verbatim) << c.in;
#ifdef _WIN32
        if (winpath::root_length(c.in) > 0) {
            const std::string sys = system_full(c.in);
            if (*c.device)
                EXPECT_TRUE(text::iequals_ascii(sys, std::string("\\\\.\\") + c.device)) << c.in << ": " << sys;
            else
                EXPECT_EQ(sys, c.path) << c.in;
        }
#endif
    }
}

}  // namespace
}  // namespace tolv
