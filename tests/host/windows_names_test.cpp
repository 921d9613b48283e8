// File names and path text on the emulated machine as Windows takes them:
// NTFS's name comparison, Win32's path normalisation, reserved device names,
// \\?\ paths and the name length limit, on real files under a temp root.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "support/temp_root.hpp"
#include "support/windows_names.hpp"

namespace fs = std::filesystem;
using tolv::host::ErrKind;

namespace {

template <class T>
std::optional<ErrKind> kind_of(const tolv::host::HResult<T>& r) {
    if (r) return std::nullopt;
    return classify(r.error());
}

// Every file under `dir`, as Windows path text relative to it.
std::set<std::string> files_under(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::string rel = it->path().lexically_relative(dir).string();
        for (auto& c : rel)
            if (c == '/') c = '\\';
        out.insert(rel);
    }
    return out;
}

}  // namespace

// Each pair both ways round: a file made under one name is found under the
// other exactly when NTFS takes them for one name, and writing the other
// then replaces it rather than making a second file.
TEST(WindowsNames, NamesCompareThroughTheNtfsUpperCaseTable) {
    for (const auto& p : tolv::test::ntfs_name_pairs()) {
        for (const auto& [first, second] : {std::pair{p.a, p.b}, std::pair{p.b, p.a}}) {
            SCOPED_TRACE(std::string(first) + " / " + second);
            tolv::test::TempRoot t;
            auto& h = t.host();
            const std::string dir = "C:\\Names";
            ASSERT_TRUE(h.create_dirs(dir));
            ASSERT_TRUE(h.write_file(dir + "\\" + first + ".txt", "first"));
            EXPECT_EQ(h.exists(dir + "\\" + second + ".txt"), p.same);
            ASSERT_TRUE(h.write_file(dir + "\\" + second + ".txt", "second"));
            const auto names = files_under(t.root() / "c/Names");
            if (p.same) {
                EXPECT_EQ(names, (std::set<std::string>{std::string(first) + ".txt"}));
                EXPECT_EQ(t.read(dir + "\\" + first + ".txt"), "second");
            } else {
                EXPECT_EQ(names, (std::set<std::string>{std::string(first) + ".txt", std::string(second) + ".txt"}));
                EXPECT_EQ(t.read(dir + "\\" + first + ".txt"), "first");
            }
            // Folders as much as files.
            ASSERT_TRUE(h.create_dirs(dir + "\\" + first + "\\inner"));
            EXPECT_EQ(h.exists(dir + "\\" + second + "\\inner"), p.same);
        }
    }
}

// Path text as Win32 reads it before the file system sees it: what a write
// creates, or that it creates nothing.
TEST(WindowsNames, PathTextIsNormalisedAsWin32Does) {
    using tolv::test::PathCase;
    for (const auto& c : tolv::test::win32_path_cases()) {
        SCOPED_TRACE((c.verbatim ? "\\\\?\\B\\" : "B\\") + c.in);
        tolv::test::TempRoot t;
        auto& h = t.host();
        ASSERT_TRUE(h.create_dirs(c.folder.empty() ? "C:\\B" : "C:\\B\\" + c.folder));
        const std::string path = (c.verbatim ? "\\\\?\\C:\\B\\" : "C:\\B\\") + c.in;
        auto w = h.write_file(path, "x");
        switch (c.outcome) {
            case PathCase::Created:
                ASSERT_TRUE(w) << w.error().text();
                EXPECT_EQ(files_under(t.root() / "c/B"), (std::set<std::string>{c.full}));
                EXPECT_EQ(h.read_file(path).value_or("(not read)"), "x");
                break;
            case PathCase::Device:
                // A device is no file: nothing written, nothing there.
                EXPECT_EQ(kind_of(w), ErrKind::InvalidInput);
                EXPECT_TRUE(files_under(t.root() / "c/B").empty());
                EXPECT_EQ(kind_of(h.metadata(path)), ErrKind::NotFound);
                break;
            case PathCase::Refused:
                EXPECT_FALSE(w);
                EXPECT_TRUE(files_under(t.root() / "c/B").empty());
                break;
            case PathCase::Invalid:
                // The same answer as a device name where a file is wanted.
                ASSERT_FALSE(w);
                EXPECT_EQ(w.error().text(), "Invalid argument (os error 22)");
                EXPECT_EQ(kind_of(h.metadata(path)), ErrKind::InvalidInput);
                EXPECT_EQ(kind_of(h.create_dirs(path)), ErrKind::InvalidInput);
                EXPECT_TRUE(files_under(t.root() / "c/B").empty());
                break;
        }
    }
}

// A reserved device name where a file or folder is wanted: what each call
// answers, and that a file of that name made through \\?\ is not reached.
TEST(WindowsNames, DeviceNamesAreNoFileForAnyCall) {
    tolv::test::TempRoot t;
    auto& h = t.host();
    ASSERT_TRUE(h.create_dirs("C:\\D"));
    ASSERT_TRUE(h.write_file("\\\\?\\C:\\D\\nul.txt", "literal"));
    ASSERT_TRUE(h.write_file("C:\\D\\real.txt", "real"));
    const std::string dev = "C:\\D\\NUL.txt";
    struct Case {
        const char* call;
        std::optional<ErrKind> got;
        ErrKind want;
    };
    const Case cases[] = {
        {"metadata", kind_of(h.metadata(dev)), ErrKind::NotFound},
        {"symlink_metadata", kind_of(h.symlink_metadata(dev)), ErrKind::NotFound},
        {"read_file", kind_of(h.read_file(dev)), ErrKind::NotFound},
        {"open_read", kind_of(h.open_read(dev)), ErrKind::NotFound},
        {"list_dir", kind_of(h.list_dir("C:\\D\\con")), ErrKind::NotFound},
        {"copy_file from", kind_of(h.copy_file(dev, "C:\\D\\copy.txt")), ErrKind::NotFound},
        {"rename from", kind_of(h.rename(dev, "C:\\D\\moved.txt")), ErrKind::NotFound},
        {"remove_file", kind_of(h.remove_file(dev)), ErrKind::NotFound},
        {"remove_dir", kind_of(h.remove_dir("C:\\D\\aux")), ErrKind::NotFound},
        {"remove_tree", kind_of(h.remove_tree("C:\\D\\aux")), ErrKind::NotFound},
        {"write_file", kind_of(h.write_file(dev, "x")), ErrKind::InvalidInput},
        {"create_file", kind_of(h.create_file("C:\\D\\con.log")), ErrKind::InvalidInput},
        {"copy_file to", kind_of(h.copy_file("C:\\D\\real.txt", dev)), ErrKind::InvalidInput},
        {"rename to", kind_of(h.rename("C:\\D\\real.txt", dev)), ErrKind::InvalidInput},
        {"create_dirs", kind_of(h.create_dirs("C:\\D\\com3")), ErrKind::InvalidInput},
        {"create_dirs below", kind_of(h.create_dirs("C:\\D\\lpt1.x\\sub")), ErrKind::InvalidInput},
        {"lock_file", kind_of(h.lock_file("C:\\D\\prn")), ErrKind::InvalidInput},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.call;
    EXPECT_FALSE(h.to_native(dev));
    EXPECT_EQ(files_under(t.root() / "c/D"), (std::set<std::string>{"nul.txt", "real.txt"}));
    EXPECT_EQ(t.read("C:\\D\\real.txt"), "real");
    EXPECT_EQ(h.read_file("\\\\?\\C:\\D\\NUL.TXT").value_or(""), "literal");
}

// A colon past the drive names an NTFS stream on Windows; this machine has
// none, so it is refused as an invalid name rather than made part of a
// name. The drive's own colon, and host paths (Linux names, used as they
// are), are not names of Windows files.
TEST(WindowsNames, StreamNamesAreRefusedAndHostPathsTakenAsTheyAre) {
    tolv::test::TempRoot t;
    auto& h = t.host();
    ASSERT_TRUE(h.create_dirs("C:\\S"));
    ASSERT_TRUE(h.write_file("C:\\S\\ads.rpf", "main"));
    const char* const streams[] = {"C:\\S\\ads.rpf:hidden", "C:\\S\\ads.rpf::$DATA", "C:\\S\\d:s\\x.txt",
                                   "\\\\?\\C:\\S\\ads.rpf:hidden", "C:/S/new.rpf:x"};
    for (const char* p : streams) {
        SCOPED_TRACE(p);
        auto w = h.write_file(p, "x");
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error().text(), "Invalid argument (os error 22)");
        EXPECT_EQ(kind_of(h.metadata(p)), ErrKind::InvalidInput);
        EXPECT_EQ(kind_of(h.copy_file("C:\\S\\ads.rpf", p)), ErrKind::InvalidInput);
        EXPECT_EQ(kind_of(h.rename("C:\\S\\ads.rpf", p)), ErrKind::InvalidInput);
    }
    EXPECT_EQ(files_under(t.root() / "c/S"), (std::set<std::string>{"ads.rpf"}));
    EXPECT_EQ(t.read("C:\\S\\ads.rpf"), "main");
    EXPECT_TRUE(h.write_file("\\\\?\\c:\\S\\verbatim.txt", "v"));
    const std::string host_path = (t.root() / "host q?:x.txt").string();
    ASSERT_TRUE(h.write_file(host_path, "linux name"));
    EXPECT_EQ(h.read_file(host_path).value_or(""), "linux name");
}
