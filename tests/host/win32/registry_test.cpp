// The registry through the real W functions.
#include <cstring>

#include "host/win32/support.hpp"

namespace tolv::host::wintest {
namespace {

class Registry : public ::testing::Test {
protected:
    // Both hives are cleared because LocalMachineIsReadAndWritten writes the same path under
    // HKEY_LOCAL_MACHINE. The return codes are ignored, so a tree that was never made does no
    // harm.
    void TearDown() override {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, win::widen(key_).c_str());
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, win::widen(key_).c_str());
    }

    // Stores a value as another program would, bypassing the host.
    void put_raw(std::string_view name, DWORD type, const void* data, DWORD size) {
        HKEY k = nullptr;
        // The key is created if it is absent, so put_raw can be the first writer in a test.
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, win::widen(key_).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                    nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        // The handle is closed before the status is asserted, because a failing ASSERT_EQ returns
        // from the function and would skip the close.
        LSTATUS st = ::RegSetValueExW(k, win::widen(name).c_str(), 0, type, static_cast<const BYTE*>(data), size);
        ::RegCloseKey(k);
        ASSERT_EQ(st, ERROR_SUCCESS);
    }

    Win32Host host;
    // unique_name's counter gives each fixture its own key, and its process id keeps simultaneous
    // test runs apart.
    std::string key_ = "Software\\TolvaniqueTests\\" + unique_name();
};

TEST_F(Registry, EveryValueTypeRoundTrips) {
    // Covers text beyond the Basic Multilingual Plane (an emoji is a surrogate pair in UTF-16),
    // empty strings inside and as a whole list, the largest DWORD, a full 64-bit pattern, bytes
    // with zeros, and the empty name, which is the key's default value.
    struct Case {
        const char* name;
        RegValue value;
    } cases[] = {
        {"sz", RegValue::sz("C:\\Juegos\\ñandú 🎮")},
        {"empty sz", RegValue::sz("")},
        {"expand", RegValue::expand_sz("%USERPROFILE%\\FiveM")},  // kept unexpanded
        {"multi", RegValue::multi_sz({"uno", "", "tres 🎮"})},
        {"no strings", RegValue::multi_sz({})},
        {"dword", RegValue::dword(0xFFFFFFFFu)},
        {"qword", RegValue{RegType::Qword, std::uint64_t{0xFEDCBA9876543210ull}}},
        {"binary", RegValue::binary({0x00, 0xFF, 0x10, 0x00})},
        {"no bytes", RegValue::binary({})},
        {"", RegValue::sz("the default value")},
    };
    // Every value is written first and read back afterwards, so later writes into the same key
    // must not disturb earlier ones.
    for (const auto& c : cases) ASSERT_TRUE(host.reg_write(Hive::CurrentUser, key_, c.name, c.value)) << c.name;
    for (const auto& c : cases) {
        auto got = host.reg_read(Hive::CurrentUser, key_, c.name);
        // gtest evaluates the streamed message only when the assertion fails, so error() is called
        // only on a failed read.
        ASSERT_TRUE(got) << c.name << ": " << got.error().text();
        EXPECT_EQ(got->type, c.value.type) << c.name;
        EXPECT_EQ(got->data, c.value.data) << c.name;
    }
}

TEST_F(Registry, KeysAreCreatedWithParentsAndFoundInAnyCase) {
    std::string deep = key_ + "\\Uno\\Dos\\Tres";
    ASSERT_TRUE(host.reg_write(Hive::CurrentUser, deep, "Last Run Location", RegValue::sz("D:\\FiveM")));
    EXPECT_EQ(host.reg_key_exists(Hive::CurrentUser, key_ + "\\Uno"), true);
    // The whole path, key_ included, is lowercased and the value name uppercased, so both lookups
    // rely on case-insensitive matching.
    auto upper = host.reg_read(Hive::CurrentUser, text::ascii_lower(deep), "LAST RUN LOCATION");
    ASSERT_TRUE(upper);
    EXPECT_EQ(std::get<std::string>(upper->data), "D:\\FiveM");
    EXPECT_EQ(host.reg_key_exists(Hive::CurrentUser, key_ + "\\Cuatro"), false);
}

TEST_F(Registry, MissingKeysAndValuesAreNotFound) {
    EXPECT_EQ(kind_of(host.reg_read(Hive::CurrentUser, key_, "x")), ErrKind::NotFound);
    ASSERT_TRUE(host.reg_write(Hive::CurrentUser, key_, "x", RegValue::dword(1)));
    EXPECT_EQ(kind_of(host.reg_read(Hive::CurrentUser, key_, "y")), ErrKind::NotFound);
    EXPECT_EQ(kind_of(host.reg_delete(Hive::CurrentUser, key_, "y")), ErrKind::NotFound);
    EXPECT_EQ(kind_of(host.reg_delete(Hive::CurrentUser, key_ + "\\nada", "x")), ErrKind::NotFound);

    ASSERT_TRUE(host.reg_delete(Hive::CurrentUser, key_, "x"));
    EXPECT_EQ(kind_of(host.reg_read(Hive::CurrentUser, key_, "x")), ErrKind::NotFound);
    EXPECT_EQ(host.reg_key_exists(Hive::CurrentUser, key_), true);  // the key stays
}

// An embedded NUL would cut a name short in the W functions, 2^32 = 4294967296 needs 33 bits, and
// the last case pairs an Sz type with numeric data. Each must be refused as InvalidInput.
TEST_F(Registry, WhatCannotBeStoredFaithfullyIsRefusedAndNothingIsWritten) {
    // The length argument keeps the NUL; a plain literal would end the string at "a".
    const std::string nul("a\0b", 3);
    struct Case {
        const char* what;
        std::string key, name;
        RegValue value;
    } cases[] = {
        {"NUL in the key", key_ + nul, "v", RegValue::sz("x")},
        {"NUL in the name", key_, nul, RegValue::sz("x")},
        {"NUL inside one of several strings", key_, "v", RegValue::multi_sz({"a", nul})},
        {"number too big for a DWORD", key_, "v", RegValue{RegType::Dword, std::uint64_t{1} << 32}},
        {"a value of unknown type", key_, "v", RegValue{RegType::Other, std::vector<std::uint8_t>{1}}},
        {"data of the wrong kind", key_, "v", RegValue{RegType::Sz, std::uint64_t{1}}},
    };
    for (const auto& c : cases) {
        auto r = host.reg_write(Hive::CurrentUser, c.key, c.name, c.value);
        EXPECT_EQ(kind_of(r), ErrKind::InvalidInput) << c.what;
        // After each refused write, "v" under key_ must still be absent.
        EXPECT_EQ(kind_of(host.reg_read(Hive::CurrentUser, key_, "v")), ErrKind::NotFound) << c.what;
    }
    EXPECT_EQ(kind_of(host.reg_read(Hive::CurrentUser, key_, nul)), ErrKind::InvalidInput);
    EXPECT_EQ(kind_of(host.reg_key_exists(Hive::CurrentUser, key_ + nul)), ErrKind::InvalidInput);
}

// put_raw skips the host's checks, so reading must cope with data the host would never write. For
// example, 12 34 56 78 stored big-endian reads as 0x12345678, a 3-byte REG_DWORD and REG_NONE come
// back as Other with their raw bytes, and a 5-byte string loses its odd last byte.
TEST_F(Registry, ValuesWrittenByOtherProgramsAreRead) {
    const BYTE big_endian[] = {0x12, 0x34, 0x56, 0x78};
    const BYTE short_dword[] = {1, 2, 3};
    const wchar_t unterminated[] = {L'a', L'b'};  // no NUL at the end
    const BYTE odd_text[] = {'h', 0, 'i', 0, '!'};  // half a code unit left over
    const wchar_t lone_surrogate[] = {L'x', 0xD800, L'\0'};
    const wchar_t multi_unterminated[] = {L'a', L'\0', L'b'};
    put_raw("big endian", REG_DWORD_BIG_ENDIAN, big_endian, sizeof big_endian);
    put_raw("short dword", REG_DWORD, short_dword, sizeof short_dword);
    put_raw("unterminated", REG_SZ, unterminated, sizeof unterminated);
    put_raw("odd text", REG_SZ, odd_text, sizeof odd_text);
    put_raw("lone surrogate", REG_EXPAND_SZ, lone_surrogate, sizeof lone_surrogate);
    put_raw("multi unterminated", REG_MULTI_SZ, multi_unterminated, sizeof multi_unterminated);
    put_raw("none", REG_NONE, short_dword, sizeof short_dword);

    struct Case {
        const char* name;
        RegValue want;
    } cases[] = {
        {"big endian", RegValue::dword(0x12345678u)},
        {"short dword", RegValue{RegType::Other, std::vector<std::uint8_t>{1, 2, 3}}},
        {"unterminated", RegValue::sz("ab")},
        {"odd text", RegValue::sz("hi")},
        {"lone surrogate", RegValue::expand_sz("x\xEF\xBF\xBD")},
        {"multi unterminated", RegValue::multi_sz({"a", "b"})},
        {"none", RegValue{RegType::Other, std::vector<std::uint8_t>{1, 2, 3}}},
    };
    for (const auto& c : cases) {
        auto got = host.reg_read(Hive::CurrentUser, key_, c.name);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(got->type, c.want.type) << c.name;
        EXPECT_EQ(got->data, c.want.data) << c.name;
    }
}

TEST_F(Registry, LocalMachineIsReadAndWritten) {
    // Present on every installation, and the same as the environment says.
    auto root = host.reg_read(Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot");
    // The error text is evaluated only on failure, when root holds an error.
    ASSERT_TRUE(root) << root.error().text();
    ASSERT_TRUE(host.env("SystemRoot"));
    EXPECT_TRUE(text::iequals_ascii(std::get<std::string>(root->data), *host.env("SystemRoot")));

    auto w = host.reg_write(Hive::LocalMachine, key_, "machine", RegValue::dword(7));
    // Without administrator rights Windows denies the write and the test is skipped. Under Wine
    // the same denial falls through to the assertion and fails.
    if (!w && classify(w.error()) == ErrKind::AccessDenied && !under_wine())
        GTEST_SKIP() << "writing HKEY_LOCAL_MACHINE needs administrator rights";
    ASSERT_TRUE(w) << w.error().text();
    EXPECT_EQ(host.reg_read(Hive::LocalMachine, key_, "machine")->data, RegValue::dword(7).data);
    // The same path in the current user's hive must not show the value, which shows the hives stay
    // separate.
    EXPECT_EQ(kind_of(host.reg_read(Hive::CurrentUser, key_, "machine")), ErrKind::NotFound);
}

}  // namespace
}  // namespace tolv::host::wintest
