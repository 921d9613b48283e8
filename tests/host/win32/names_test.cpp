// File names and path text on real files, against the tables the emulated
// host's tests use: what Windows (or Wine) really does with them.
#include <set>

#include "host/win32/support.hpp"
#include "support/windows_names.hpp"

namespace tolv::host::wintest {
namespace {

// Every file under `dir`, relative to it.
void files_under(Win32Host& host, const std::string& dir, const std::string& rel, std::set<std::string>& out) {
    auto list = host.list_dir(rel.empty() ? dir : dir + "\\" + rel);
    if (!list) return;
    for (const auto& e : *list) {
        const std::string r = rel.empty() ? e.name : rel + "\\" + e.name;
        if (e.meta.is_dir)
            files_under(host, dir, r, out);
        else
            out.insert(r);
    }
}

std::set<std::string> files_under(Win32Host& host, const std::string& dir) {
    std::set<std::string> out;
    files_under(host, dir, "", out);
    return out;
}

std::string listed(const std::vector<std::string>& items) {
    std::string all;
    for (const auto& i : items) all += (all.empty() ? "" : ", ") + i;
    return all;
}

// Whether the system's upper-case table differs from ours on a unit of `s`.
bool system_table_differs(const std::string& s) {
    const auto upcase = test::system_upcase();
    for (char16_t u : text::to_utf16(s))
        if (upcase && static_cast<char16_t>(upcase(static_cast<WCHAR>(u))) != text::name_upper(u)) return true;
    return false;
}

// A file made under one name is found under the other exactly when the
// table says they are one name, and writing the other replaces it.
TEST(Names, RealFilesCompareAsTheNtfsTableSays) {
    Win32Host host;
    std::vector<std::string> gaps;
    for (const auto& p : test::ntfs_name_pairs()) {
        for (const auto& [first, second] : {std::pair{p.a, p.b}, std::pair{p.b, p.a}}) {
            SCOPED_TRACE(std::string(first) + " / " + second);
            TempDir tmp;
            ASSERT_TRUE(host.write_file(tmp / (std::string(first) + ".txt"), "first"));
            const bool found = host.exists(tmp / (std::string(second) + ".txt"));
            if (found != p.same && under_wine() && (system_table_differs(first) || system_table_differs(second))) {
                gaps.push_back(std::string(first) + " / " + second);
                continue;
            }
            EXPECT_EQ(found, p.same);
            ASSERT_TRUE(host.write_file(tmp / (std::string(second) + ".txt"), "second"));
            EXPECT_EQ(files_under(host, tmp.path()).size(), p.same ? 1u : 2u);
            EXPECT_EQ(host.read_file(tmp / (std::string(first) + ".txt")).value_or(""), p.same ? "second" : "first");
        }
    }
    if (!gaps.empty()) TOLV_KNOWN_GAP("Wine's upper-case table leaves letter variants without their upper case: " + listed(gaps));
}

// What a write through each path text creates. Device names are left to
// the path test of the util program: a write here would reach the device.
TEST(Names, PathTextCreatesWhatWin32Makes) {
    using test::PathCase;
    Win32Host host;
    std::vector<std::string> gaps;
    for (const auto& c : test::win32_path_cases()) {
        if (c.outcome == PathCase::Device) continue;
        SCOPED_TRACE((c.verbatim ? "\\\\?\\B\\" : "B\\") + c.in);
        TempDir tmp;
        if (!c.folder.empty()) {
            ASSERT_TRUE(host.create_dirs(tmp / c.folder));
        }
        // \\?\ takes only a full path.
        const std::string path = (c.verbatim ? "\\\\?\\" + tmp.path() + "\\" : tmp.path() + "\\") + c.in;
        auto w = host.write_file(path, "x");
        if (c.outcome == PathCase::Created) {
            ASSERT_TRUE(w) << w.error().text();
            EXPECT_EQ(files_under(host, tmp.path()), (std::set<std::string>{c.full}));
            EXPECT_EQ(host.read_file(path).value_or("(not read)"), "x");
        } else if (c.outcome == PathCase::Invalid) {
            // ERROR_INVALID_NAME, whose kind the emulated host's answer shares.
            ASSERT_FALSE(w);
            EXPECT_EQ(w.error().code, ERROR_INVALID_NAME) << w.error().text();
            EXPECT_EQ(kind_of(host.metadata(path)), ErrKind::InvalidInput);
            EXPECT_TRUE(files_under(host, tmp.path()).empty());
        } else if (w && under_wine()) {
            // Wine cuts a name its Unix file system cannot hold (a character
            // beyond the BMP is dropped) rather than refusing it.
            gaps.push_back(c.in.size() > 40 ? c.in.substr(0, 8) + "..." + c.in.substr(c.in.size() - 8) : c.in);
        } else {
            EXPECT_FALSE(w);
            EXPECT_TRUE(files_under(host, tmp.path()).empty());
        }
    }
    if (!gaps.empty()) TOLV_KNOWN_GAP("Wine shortens a name longer than 255 UTF-16 units instead of refusing it: " + listed(gaps));
}

}  // namespace
}  // namespace tolv::host::wintest
