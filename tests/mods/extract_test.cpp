#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "mod_env.hpp"
#include "mods/extract.hpp"
#include "util/text.hpp"

using namespace tolv;
using namespace tolv::test;
using namespace tolv::test::zipfix;

namespace fs = std::filesystem;

namespace {

const char* kDest = "C:\\out";

std::vector<std::string> rels(host::Host& host, const std::string& root) {
    std::vector<std::string> out;
    for (auto& p : mods::collect_files(host, root)) out.push_back(p.substr(root.size() + 1));
    return out;
}

TEST(ModExtract, UnsafeNamesAreSkippedAndDotsResolvedLexically) {
    TempRoot root;
    const std::string zip = build_zip({
        stored("../evil.dll", "e"),
        stored("/abs.txt", "e"),
        stored("C:\\x.txt", "e"),
        stored("C:rel.txt", "e"),
        stored("\\\\srv\\share\\x.txt", "e"),
        stored("a/../../b.txt", "e"),
        stored("a\\..\\..\\b2.txt", "e"),
        stored(std::string("nul\0x.txt", 9), "e"),
        stored("ok/file.txt", "fine"),
        stored("a/../b.txt", "b"),
        stored("./c.txt", "c"),
        stored("x\\y\\..\\d.txt", "d"),
        stored("q/./r/../s.txt", "s"),
    });
    auto r = mods::extract_zip(root.host(), zip, kDest);
    ASSERT_TRUE(r) << r.error();
    auto got = rels(root.host(), kDest);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"b.txt", "c.txt", "ok\\file.txt", "q\\s.txt", "x\\d.txt"}));
    EXPECT_EQ(root.read("C:\\out\\ok\\file.txt"), "fine");
    EXPECT_FALSE(root.exists("C:\\evil.dll"));
    EXPECT_FALSE(root.exists("C:\\b.txt"));
    EXPECT_FALSE(root.exists("C:\\x.txt"));
    // "x\y\..\d.txt" is resolved on the name, not through the file system:
    // the folder y is never made.
    EXPECT_FALSE(root.exists("C:\\out\\x\\y"));
}

TEST(ModExtract, FolderOnlyArchiveMakesFoldersAndNoFiles) {
    TempRoot root;
    const std::string zip = build_zip({stored("a/", ""), stored("a\\b\\", ""), stored("c/", "")});
    ASSERT_TRUE(mods::extract_zip(root.host(), zip, kDest));
    EXPECT_TRUE(root.exists("C:\\out\\a\\b"));
    EXPECT_TRUE(root.exists("C:\\out\\c"));
    EXPECT_TRUE(mods::collect_files(root.host(), kDest).empty());
}

// "ZIP inválido: " is only for an archive that does not open; entry
// failures are the reader's text alone, after the entries before them.
TEST(ModExtract, FailuresAndWhatTheyLeave) {
    RawEntry enc = stored("secret.txt", "s");
    enc.flags = 1;
    RawEntry bad = stored("bad.txt", "abc");
    bad.crc ^= 1;
    struct Case {
        const char* what;
        std::string bytes;
        const char* prefix;
        const char* reason;
        std::vector<std::string> written;
    };
    const std::vector<Case> cases = {
        {"html page", "<html>Not found</html>", "ZIP inválido: ", "not a ZIP archive", {}},
        {"empty body", "", "ZIP inválido: ", "not a ZIP archive", {}},
        {"encrypted entry", build_zip({stored("one.txt", "1"), enc, stored("three.txt", "3")}), "entry", "password", {"one.txt"}},
        {"damaged data", build_zip({stored("one.txt", "1"), bad}), "CRC-32", "", {"bad.txt", "one.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        auto r = mods::extract_zip(root.host(), c.bytes, kDest);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
        EXPECT_NE(r.error().find(c.reason), std::string::npos) << r.error();
        auto got = rels(root.host(), kDest);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.written);
    }
}

TEST(ModExtract, FileWherAFolderStandsFailsWithTheSystemText) {
    TempRoot root;
    root.mkdir("C:\\out\\taken");
    auto r = mods::extract_zip(root.host(), build_zip({stored("taken", "x")}), kDest);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("(os error"), std::string::npos) << r.error();
}

TEST(ModExtract, ZipBombBoundsAreRefusedBeforeWriting) {
    TempRoot root;
    const std::string zip = build_zip({stored("a.txt", "aaaa"), stored("b.txt", "bbbb"), stored("c.txt", "cccc")});
    auto r = mods::extract_zip(root.host(), zip, kDest, {.max_entries = 2, .max_total_bytes = 1 << 20});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("demasiados archivos"), std::string::npos) << r.error();
    r = mods::extract_zip(root.host(), zip, kDest, {.max_entries = 10, .max_total_bytes = 10});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("demasiado al descomprimirlo"), std::string::npos) << r.error();
    EXPECT_FALSE(root.exists(kDest));
    // A declared size that lies is caught by the reader while streaming.
    RawEntry liar = deflate_entry("liar.bin", std::string(100000, 'z'));
    liar.size = 10;
    r = mods::extract_zip(root.host(), build_zip({liar}), kDest);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("longer than its recorded size"), std::string::npos) << r.error();
}

// Duplicate names keep the archive's order (the last one wins) even though
// entries are otherwise written in parallel.
TEST(ModExtract, DuplicateNamesKeepArchiveOrder) {
    TempRoot root;
    std::vector<RawEntry> entries;
    for (int i = 0; i < 40; ++i) entries.push_back(stored("f" + std::to_string(i) + ".txt", std::to_string(i)));
    entries.push_back(stored("same.txt", "first"));
    entries.push_back(stored("dir\\..\\same.txt", "second"));
    ASSERT_TRUE(mods::extract_zip(root.host(), build_zip(entries), kDest));
    EXPECT_EQ(root.read("C:\\out\\same.txt"), "second");
    EXPECT_EQ(root.read("C:\\out\\f39.txt"), "39");
}

// Entries go out on several threads, yet a damaged entry leaves exactly what
// an in-order run leaves: the entries before it and its own partial file,
// none of the files or folders of the entries after it.
TEST(ModExtract, DamagedEntryLeavesOnlyTheEntriesBeforeIt) {
    TempRoot root;
    std::vector<RawEntry> entries;
    std::vector<std::string> expected;
    for (int i = 0; i < 4; ++i) {
        entries.push_back(stored("early/f" + std::to_string(i) + ".txt", "x"));
        expected.push_back("early\\f" + std::to_string(i) + ".txt");
    }
    RawEntry bad = stored("bad.txt", std::string(std::size_t{8} << 20, 'b'));
    bad.crc ^= 1;
    entries.push_back(bad);
    expected.push_back("bad.txt");
    for (int i = 0; i < 60; ++i) entries.push_back(stored("late/s" + std::to_string(i % 6) + "/f" + std::to_string(i), "y"));
    entries.push_back(stored("late-folder/", ""));
    auto r = mods::extract_zip(root.host(), build_zip(entries), kDest);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("CRC-32"), std::string::npos) << r.error();
    auto got = rels(root.host(), kDest);
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(root.exists("C:\\out\\late"));
    EXPECT_FALSE(root.exists("C:\\out\\late-folder"));
    EXPECT_TRUE(root.exists("C:\\out\\early"));
}

// Large entries are decoded and written on two threads: every byte still
// lands in order, whether the archive lies in memory or in a file.
TEST(ModExtract, LargeEntriesArriveWhole) {
    const std::string deflated = mixed((std::size_t{8} << 20) + 12345, 1);
    const std::string plain = mixed((std::size_t{9} << 20) + 7, 2);
    const std::string zip =
        build_zip({stored("small.txt", "s"), deflate_entry("big/deflated.bin", deflated), stored("big/plain.bin", plain)});
    for (bool from_file : {false, true}) {
        SCOPED_TRACE(from_file ? "from a file" : "from memory");
        TempRoot root;
        Result<void> r;
        if (from_file) {
            root.write("C:\\in\\mod.zip", zip);
            auto f = root.host().open_read("C:\\in\\mod.zip");
            ASSERT_TRUE(f);
            mods::HostFileSource src(std::move(*f));
            r = mods::extract_zip(root.host(), src, kDest);
        } else {
            r = mods::extract_zip(root.host(), zip, kDest);
        }
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(root.read("C:\\out\\big\\deflated.bin") == deflated);
        EXPECT_TRUE(root.read("C:\\out\\big\\plain.bin") == plain);
        EXPECT_EQ(root.read("C:\\out\\small.txt"), "s");
    }
}

// A write that fails half way through a large entry is the answer, also when
// decoding fails right after it (the entry holds more than its recorded 9 MiB
// and a byte): the in-order run would have stopped at the write.
TEST(ModExtract, WriteFailureInALargeEntryIsTheAnswer) {
    RawEntry big = deflate_entry("big.bin", mixed(std::size_t{10} << 20, 3));
    big.size = (std::uint64_t{9} << 20) + 1;
    const std::string zip = build_zip({big});
    TempRoot root;
    auto extract_capped = [&] {
        // Files of this process stop growing at 8 MiB: write() then fails
        // with EFBIG instead of raising a signal.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{rlim_t{8} << 20, rlim_t{8} << 20};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        auto r = mods::extract_zip(root.host(), zip, kDest);
        std::fprintf(stderr, "%s|%zu\n", r ? "ok" : r.error().c_str(),
                     static_cast<std::size_t>(std::filesystem::file_size(root.native("C:\\out\\big.bin"))));
        std::_Exit(r ? 0 : 3);
    };
    EXPECT_EXIT(extract_capped(), ::testing::ExitedWithCode(3), "File too large.*\\|8388608");
}

// Folders an archive spells two ways ("N7/Sub", "n7/SUB") are one folder, as
// on Windows, however the threads that make them meet: each run below gives
// 48 pairs of threads the chance to make both spellings at once.
TEST(ModExtract, FoldersSpelledTwoWaysAreOneFolderOnEveryThread) {
    std::vector<RawEntry> entries;
    for (int i = 0; i < 48; ++i) {
        const std::string n = std::to_string(i);
        entries.push_back(stored("N" + n + "/Sub/a.rpf", "a" + n));
        entries.push_back(stored("n" + n + "/SUB/b.rpf", "b" + n));
        entries.push_back(stored("n" + n + "/sub/Deep/c.rpf", "c" + n));
        entries.push_back(stored("N" + n + "/SUB/DEEP/d.rpf", "d" + n));
    }
    const std::string zip = build_zip(entries);
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        TempRoot root;
        ASSERT_TRUE(mods::extract_zip(root.host(), zip, kDest));
        // No folder holds two names that are equal ignoring case.
        for (auto it = fs::recursive_directory_iterator(root.native(kDest)); it != fs::recursive_directory_iterator();
             ++it) {
            if (!it->is_directory()) continue;
            std::set<std::string> seen;
            for (const auto& e : fs::directory_iterator(it->path()))
                EXPECT_TRUE(seen.insert(text::lower(e.path().filename().string())).second) << e.path();
        }
        // Every file is read through any spelling of its folders.
        for (int i = 0; i < 48; i += 7) {
            const std::string n = std::to_string(i);
            EXPECT_EQ(root.read("C:\\out\\n" + n + "\\sub\\a.rpf"), "a" + n);
            EXPECT_EQ(root.read("C:\\out\\N" + n + "\\Sub\\b.rpf"), "b" + n);
            EXPECT_EQ(root.read("C:\\out\\N" + n + "\\SUB\\deep\\c.rpf"), "c" + n);
            EXPECT_EQ(root.read("C:\\out\\n" + n + "\\sub\\Deep\\d.rpf"), "d" + n);
        }
    }
}

TEST(ModCollectFiles, WalksDepthFirstInListingOrder) {
    TempRoot root;
    EXPECT_TRUE(mods::collect_files(root.host(), "C:\\absent").empty());
    root.write("C:\\w\\a.txt", "a");
    root.write("C:\\w\\sub\\b.txt", "b");
    root.write("C:\\w\\sub\\deep\\c.txt", "c");
    root.write("C:\\w\\z.txt", "z");
    EXPECT_EQ(mods::collect_files(root.host(), "C:\\w"),
              (std::vector<std::string>{"C:\\w\\a.txt", "C:\\w\\sub\\b.txt", "C:\\w\\sub\\deep\\c.txt", "C:\\w\\z.txt"}));
    // A link back to a folder the walk is in leads nowhere new.
    std::filesystem::create_directory_symlink(root.native("C:\\w"), root.native("C:\\w\\sub\\loop"));
    EXPECT_EQ(mods::collect_files(root.host(), "C:\\w"),
              (std::vector<std::string>{"C:\\w\\a.txt", "C:\\w\\sub\\b.txt", "C:\\w\\sub\\deep\\c.txt", "C:\\w\\z.txt"}));
}

}  // namespace
