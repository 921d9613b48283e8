// Environment, known folders and hardware facts.
#include <set>

#include "host/win32/support.hpp"

namespace tolv::host::wintest {
namespace {

TEST(Machine, EnvironmentValuesOfAnyLength) {
    Win32Host host;
    const std::string name = "TOLV_TEST_" + std::to_string(::GetCurrentProcessId());
    // The 600 characters exceed the first buffer, and the appended accented letter and emoji check
    // the conversion of non-ASCII text between UTF-8 and UTF-16.
    std::string long_value(600, 'v');  // beyond the first buffer
    long_value += " ñ 🎮";
    struct Case {
        const wchar_t* set;  // nullptr: unset
        // A variable that is set but empty must come back as "", and only an unset one as
        // std::nullopt.
        std::optional<std::string> want;
    } cases[] = {
        {L"C:\\Users\\player\\AppData\\Local", "C:\\Users\\player\\AppData\\Local"},
        {L"", ""},  // set, but empty
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        // Deleting a variable that does not exist can fail, so the `|| !c.set` part accepts a
        // failed call for the unset case only.
        ASSERT_TRUE(::SetEnvironmentVariableW(win::widen(name).c_str(), c.set) || !c.set);
        EXPECT_EQ(host.env(name), c.want);
    }
    ASSERT_TRUE(::SetEnvironmentVariableW(win::widen(name).c_str(), win::widen(long_value).c_str()));
    EXPECT_EQ(host.env(name), long_value);
    ::SetEnvironmentVariableW(win::widen(name).c_str(), nullptr);

    // Each of these names must give nullopt and not match some other variable: an empty name, a
    // name holding '=', a drive entry such as "=C:", and "PATH" followed by an embedded NUL (six
    // bytes) that must not be cut short to PATH.
    for (const std::string& bad : std::vector<std::string>{"", "A=B", "=C:", std::string("PATH\0X", 6)}) EXPECT_EQ(host.env(bad), std::nullopt) << bad;
}

TEST(Machine, KnownFoldersAreTheUsersFolders) {
    Win32Host host;
    std::set<std::string> seen;
    for (KnownFolder f : {KnownFolder::LocalAppData, KnownFolder::RoamingAppData, KnownFolder::Videos,
                          KnownFolder::Pictures}) {
        auto p = host.known_folder(f);
        ASSERT_TRUE(p) << static_cast<int>(f);
        // The path must have a drive letter and a root, plus at least one more character, so "C:\"
        // alone fails.
        EXPECT_TRUE(p->size() > 3 && (*p)[1] == ':' && (*p)[2] == '\\') << *p;
        seen.insert(*p);
    }
    // Four different paths mean that no two of the folders resolve to the same place.
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(host.known_folder(KnownFolder::LocalAppData), host.env("LOCALAPPDATA"));
    EXPECT_EQ(host.known_folder(KnownFolder::RoamingAppData), host.env("APPDATA"));
    auto meta = host.metadata(*host.known_folder(KnownFolder::LocalAppData));
    ASSERT_TRUE(meta);
    EXPECT_TRUE(meta->is_dir);
}

TEST(Machine, ProcessorAndMemory) {
    Win32Host host;
    CpuInfo cpu = host.cpu();
    SYSTEM_INFO si{};
    ::GetNativeSystemInfo(&si);
    EXPECT_EQ(cpu.logical_processors, si.dwNumberOfProcessors);
    EXPECT_FALSE(text::trim(cpu.brand).empty());
    EXPECT_TRUE(text::is_valid_utf8(cpu.brand));
    EXPECT_EQ(cpu.brand.find('\0'), std::string::npos);

    MEMORYSTATUSEX ms{};
    ms.dwLength = sizeof ms;
    ASSERT_TRUE(::GlobalMemoryStatusEx(&ms));
    std::uint64_t total = host.memory_bytes();
    // 256 << 20 is 268,435,456 bytes, or 256 MiB, as a floor for any real machine.
    EXPECT_GE(total, std::uint64_t{256} << 20);
    // Total memory can never be less than the physical memory now available.
    EXPECT_GE(total, ms.ullAvailPhys);
}

TEST(Machine, GraphicsAdapters) {
    Win32Host host;
    auto adapters = host.adapters();
    if (adapters.empty()) TOLV_KNOWN_GAP("DXGI lists no adapter without a display");
    for (const auto& a : adapters) {
        EXPECT_FALSE(a.description.empty());
        EXPECT_TRUE(text::is_valid_utf8(a.description));
        EXPECT_EQ(a.description.find('\0'), std::string::npos);
    }
}

}  // namespace
}  // namespace tolv::host::wintest
