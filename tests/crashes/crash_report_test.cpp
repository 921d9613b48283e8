/*
 * Tests diagnose_folder, which builds a CrashReport from a FiveM.app folder: it picks a log under
 * logs, tails it, strips colour codes and matches hints, then picks the newest .dmp under crashes
 * and reads its module and exception code. Each test seeds files in a TempRoot under Windows-style
 * paths and sets exact modification times on the native files. Failures injected through the host
 * stand in for files or folders the system refuses to read or list. The expected reports pin down
 * the name rules, tie-breaking, tail length and how damaged input degrades to null fields.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "crashes/crash_report.hpp"
#include "support/temp_root.hpp"

namespace fs = std::filesystem;
using tolv::crashes::CrashReport;
using tolv::crashes::diagnose_folder;
using tolv::test::TempRoot;

namespace {

// Every test builds its paths under this folder, and diagnose_folder is always called on it.
constexpr const char* kApp = "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app";

// Joins with one backslash, so at("logs\\a.log") becomes kApp + "\\logs\\a.log".
std::string at(std::string_view rel) { return std::string(kApp) + "\\" + std::string(rel); }

// Sets a file's last-write time exactly (seconds and nanoseconds since 1970).
void set_mtime(TempRoot& t, std::string_view win_path, std::int64_t sec, long nsec = 0) {
    // utimensat takes access time first and modification time second; both get the same value, and
    // the nanoseconds let tests put two files in the same second.
    timespec ts[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, t.native(win_path).c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
}

// Writes v little-endian at off and first zero-pads the string if it is too short, so put32(b, 8,
// 2) leaves bytes 8..11 as 02 00 00 00.
void put32(std::string& b, std::size_t off, std::uint32_t v) {
    if (b.size() < off + 4) b.resize(off + 4, '\0');
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Header, two directory entries, one module "gta.dll" at 0x10000 (size
// 0x1000) and an access violation at 0x10042.
std::string small_dump() {
    // Offsets past the written ones stay zero because put32 pads with zero bytes.
    std::string b = "MDMP";
    put32(b, 8, 2);
    put32(b, 12, 32);
    put32(b, 32, 4);
    put32(b, 40, 56);
    put32(b, 44, 6);
    put32(b, 52, 168);
    put32(b, 56, 1);
    put32(b, 60, 0x10000);
    put32(b, 68, 0x1000);
    put32(b, 80, 336);
    put32(b, 168 + 8, 0xC0000005);
    put32(b, 168 + 24, 0x10042);
    // Fixes the size so the name record starts exactly at 336, the value written at offset 80.
    b.resize(336);
    // The length field is in bytes: 7 characters of two bytes each give 14.
    put32(b, 336, 14);
    // Each ASCII character followed by a zero byte is the same text as little-endian UTF-16.
    for (char c : std::string("gta.dll")) {
        b.push_back(c);
        b.push_back('\0');
    }
    return b;
}

// Inclusive on both ends, so lines(181, 300, "\n") is exactly 120 lines, each ending in eol.
std::string lines(int from, int to, std::string_view eol) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + std::string(eol);
    return s;
}

}  // namespace

// Without a folder every field is null, while a folder holding nothing still reports where its
// crashes and logs folders would be.
TEST(CrashReport, EmptyReportAndFolderWithNothingInIt) {
    EXPECT_EQ(tolv::crashes::to_json(tolv::crashes::empty_report()).dump(),
              R"({"app_found":false,"crashes_dir":null,"logs_dir":null,"latest_crash_name":null,)"
              R"("latest_crash_time":null,"module":null,"module_offset":null,"exc_code":null,"log_name":null,)"
              R"("log_tail":null,"log_hints":[]})");
    TempRoot t;
    t.mkdir(kApp);
    CrashReport r = diagnose_folder(t.host(), kApp);
    EXPECT_EQ(tolv::crashes::to_json(r).dump(),
              R"({"app_found":true,"crashes_dir":"C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app\\crashes",)"
              R"("logs_dir":"C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app\\logs","latest_crash_name":null,)"
              R"("latest_crash_time":null,"module":null,"module_offset":null,"exc_code":null,"log_name":null,)"
              R"("log_tail":null,"log_hints":[]})");
}

// The registry value ends in a backslash, and the expected path shows it dropped before
// "\\crashes" is added.
TEST(CrashReport, CrashesDirFollowsTheDataFolder) {
    TempRoot t;
    EXPECT_EQ(tolv::crashes::crashes_dir(t.host()), std::nullopt);
    t.mkdir("D:\\Juegos\\FiveM.app");
    t.reg_sz("HKEY_CURRENT_USER\\Software\\CitizenFX\\FiveM", "Last Run Location", "D:\\Juegos\\FiveM.app\\");
    EXPECT_EQ(tolv::crashes::crashes_dir(t.host()), "D:\\Juegos\\FiveM.app\\crashes");
}

TEST(CrashReport, NewestLogIgnoresNearMissNames) {
    TempRoot t;
    // The chosen log is one day after this; the near-miss names get day + 99999, later than both.
    const std::int64_t day = 1714557010;
    struct File {
        const char* name;
        std::int64_t sec;
        long nsec;
    };
    // The newest times go to names that must never be chosen.
    const File files[] = {
        {"CitizenFX_log_2024-05-01T101010.log", day, 0},
        {"CitizenFX_log_2024-05-02T101010.log", day + 86400, 0},
        {"citizenfx_log_x.log", day + 99999, 0},
        {"CitizenFX_log_x.txt", day + 99999, 0},
        {"CitizenFX_log_x.LOG", day + 99999, 0},
        {"FiveM_CitizenFX_log.log", day + 99999, 0},
    };
    for (const auto& f : files) {
        t.write(at(std::string("logs\\") + f.name), std::string(f.name) + "\n");
        set_mtime(t, at(std::string("logs\\") + f.name), f.sec, f.nsec);
    }
    // A folder whose name fits the log pattern, and is the newest entry, must be skipped because
    // only regular files count.
    t.mkdir(at("logs\\CitizenFX_log_folder.log"));
    set_mtime(t, at("logs\\CitizenFX_log_folder.log"), day + 99999);
    CrashReport r = diagnose_folder(t.host(), kApp);
    EXPECT_EQ(r.log_name, "CitizenFX_log_2024-05-02T101010.log");
    // The file holds one line, so the tail is that line without its final newline.
    EXPECT_EQ(r.log_tail, "CitizenFX_log_2024-05-02T101010.log");

    // Within the same second the one listed first stays, even when the
    // later one is newer by a fraction.
    t.write(at("logs\\CitizenFX_log_2024-05-02T999999.log"), "later in the listing\n");
    set_mtime(t, at("logs\\CitizenFX_log_2024-05-02T999999.log"), day + 86400, 900'000'000);
    EXPECT_EQ(diagnose_folder(t.host(), kApp).log_name, "CitizenFX_log_2024-05-02T101010.log");
}

TEST(CrashReport, TailKeepsTheLast120LinesWithoutCarriageReturns) {
    struct Case {
        const char* what;
        std::string log;
        std::string tail;
    };
    const std::vector<Case> cases = {
        {"300 lines LF", lines(1, 300, "\n"), lines(181, 300, "\n").substr(0, lines(181, 300, "\n").size() - 1)},
        {"300 lines CRLF", lines(1, 300, "\r\n"), lines(181, 300, "\n").substr(0, lines(181, 300, "\n").size() - 1)},
        {"no final break", lines(1, 2, "\n") + "last", "line 1\nline 2\nlast"},
        {"lone CRs stay", "a\rb\r\nc\r", "a\rb\nc\r"},
        {"empty file", "", ""},
        {"one empty line", "\n", ""},
        {"blank lines count", "\n\n\nx\n", "\n\n\nx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot t;
        t.write(at("logs\\CitizenFX_log.log"), c.log);
        CrashReport r = diagnose_folder(t.host(), kApp);
        EXPECT_EQ(r.log_name, "CitizenFX_log.log");
        EXPECT_EQ(r.log_tail, c.tail);
    }
}

TEST(CrashReport, ColourCodesAndHints) {
    struct Case {
        std::string line;
        std::string tail;
        std::vector<int> hints;  // rows of the hint table, from 1
    };
    // Only a caret followed by a digit is removed, one pair at a time: "^^1caret" loses "^1" and
    // keeps the first caret, and "^^12" leaves "^2".
    const std::vector<Case> cases = {
        {"^1Error: ^3ran out of pool space^7", "Error: ran out of pool space", {1, 2}},
        {"^^1caret", "^caret", {}},
        {"^1^2x", "x", {}},
        {"^a^ and ^", "^a^ and ^", {}},
        {"^^12", "^2", {}},
        {"OUT OF MEMORY", "OUT OF MEMORY", {5}},
        {"streaming request list overflowed", "streaming request list overflowed", {3, 4}},
        {"std::bad_alloc vidmem SYSMEM", "std::bad_alloc vidmem SYSMEM", {7, 8, 9}},
        {"Couldn't find handling for nomodel, invalid model", "Couldn't find handling for nomodel, invalid model",
         {10, 11, 12}},
        {"Failed to allocate ^9", "Failed to allocate ", {6}},
        // Hints match whole patterns only, after colour codes are gone.
        {"po^1ol", "pool", {2}},
        {"ran out o", "ran out o", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TempRoot t;
        // The log is written with CRLF and the expected tail uses LF, so carriage returns at line
        // ends are checked here too.
        t.write(at("logs\\CitizenFX_log_a.log"), "start\r\n" + c.line + "\r\n");
        CrashReport r = diagnose_folder(t.host(), kApp);
        EXPECT_EQ(r.log_tail, "start\n" + c.tail);
        std::vector<std::string> want;
        // Rows are numbered from 1, so row h is kCrashHints[h - 1].
        for (int h : c.hints) want.emplace_back(tolv::crashes::kCrashHints[h - 1].second);
        EXPECT_EQ(r.log_hints, want);
    }
}

TEST(CrashReport, HintsAppearOnceInTableOrder) {
    // Repeated matches give each hint once; row 0 matches only the upper-case words here, so
    // matching ignores case.
    EXPECT_EQ(tolv::crashes::hints_for("pool pool RAN OUT OF pool"),
              (std::vector<std::string>{std::string(tolv::crashes::kCrashHints[0].second),
                                        std::string(tolv::crashes::kCrashHints[1].second)}));
    // Patterns look only at the tail: 200 lines of filler push the match out.
    TempRoot t;
    // The file has 201 lines, and the last 120 hold only filler.
    t.write(at("logs\\CitizenFX_log.log"), "out of memory\n" + lines(1, 200, "\n"));
    CrashReport r = diagnose_folder(t.host(), kApp);
    EXPECT_TRUE(r.log_hints.empty());
}

TEST(CrashReport, InvalidUtf8AnywhereLeavesTheTailOutButTheDumpIn) {
    TempRoot t;
    t.write(at("logs\\CitizenFX_log.log"), "ok\n\xC3\x28 bad\n" + lines(1, 500, "\n"));
    t.write(at("crashes\\crash.dmp"), small_dump());
    // The nanoseconds are dropped: latest_crash_time holds whole seconds.
    set_mtime(t, at("crashes\\crash.dmp"), 1700000000, 999'999'999);
    CrashReport r = diagnose_folder(t.host(), kApp);
    EXPECT_EQ(r.log_name, "CitizenFX_log.log");
    EXPECT_EQ(r.log_tail, std::nullopt);
    EXPECT_TRUE(r.log_hints.empty());
    EXPECT_EQ(r.latest_crash_name, "crash.dmp");
    EXPECT_EQ(r.latest_crash_time, 1700000000u);
    EXPECT_EQ(r.module, "gta.dll");
    // The fault address 0x10042 minus the module base 0x10000 gives the offset 0x42.
    EXPECT_EQ(r.module_offset, 0x42u);
    EXPECT_EQ(r.exc_code, 0xC0000005u);
}

TEST(CrashReport, UnreadableFilesLeaveTheirFieldsNull) {
    TempRoot t;
    t.write(at("logs\\CitizenFX_log.log"), "ran out of\n");
    t.write(at("crashes\\a.dmp"), small_dump());
    // Reads fail but listing works, so names and times still come from the listing while content
    // fields stay null.
    t.host().inject_failure(tolv::host::FsOp::Read, at("logs\\CitizenFX_log.log"), EACCES);
    t.host().inject_failure(tolv::host::FsOp::Read, at("crashes\\a.dmp"), EACCES);
    CrashReport r = diagnose_folder(t.host(), kApp);
    EXPECT_EQ(r.log_name, "CitizenFX_log.log");
    EXPECT_EQ(r.log_tail, std::nullopt);
    EXPECT_EQ(r.latest_crash_name, "a.dmp");
    EXPECT_TRUE(r.latest_crash_time.has_value());
    EXPECT_EQ(r.module, std::nullopt);
    EXPECT_EQ(r.exc_code, std::nullopt);

    // Folders that cannot be listed: nothing found, nothing fails.
    t.host().inject_failure(tolv::host::FsOp::List, at("logs"), EACCES);
    t.host().inject_failure(tolv::host::FsOp::List, at("crashes"), EACCES);
    r = diagnose_folder(t.host(), kApp);
    EXPECT_EQ(r.log_name, std::nullopt);
    EXPECT_EQ(r.latest_crash_name, std::nullopt);
    EXPECT_TRUE(r.app_found);
}

TEST(CrashReport, DumpSelectionAndDamagedDumps) {
    TempRoot t;
    t.write(at("crashes\\old.dmp"), small_dump());
    set_mtime(t, at("crashes\\old.dmp"), 1600000000);
    t.write(at("crashes\\crash.DMP"), small_dump());
    set_mtime(t, at("crashes\\crash.DMP"), 1800000000);
    // Three entries share the newest time but are skipped: crash.DMP (the extension must match
    // case), a folder named .dmp, and a .dmp.txt file.
    t.mkdir(at("crashes\\x.dmp"));
    set_mtime(t, at("crashes\\x.dmp"), 1800000000);
    t.write(at("crashes\\report.dmp.txt"), "");
    set_mtime(t, at("crashes\\report.dmp.txt"), 1800000000);
    CrashReport r = diagnose_folder(t.host(), kApp);
    EXPECT_EQ(r.latest_crash_name, "old.dmp");
    EXPECT_EQ(r.latest_crash_time, 1600000000u);
    EXPECT_EQ(r.module, "gta.dll");

    // Newer dumps that are not minidumps: named and timed, nothing read.
    const std::string dump = small_dump();
    // Three bad contents: seven bytes, a different four-byte signature on a full dump, and the
    // dump cut to 83 bytes; each is newer than old.dmp, so it is chosen.
    for (std::string bytes : {std::string("MDMP\0\0\0", 7), "PK\x03\x04" + dump.substr(4), dump.substr(0, 83)}) {
        t.write(at("crashes\\new.dmp"), bytes);
        set_mtime(t, at("crashes\\new.dmp"), 1700000000);
        r = diagnose_folder(t.host(), kApp);
        EXPECT_EQ(r.latest_crash_name, "new.dmp");
        EXPECT_EQ(r.latest_crash_time, 1700000000u);
        EXPECT_EQ(r.module, std::nullopt);
        EXPECT_EQ(r.module_offset, std::nullopt);
        EXPECT_EQ(r.exc_code, std::nullopt);
    }
    // A time before 1970 counts as 0, and so never beats a real one.
    set_mtime(t, at("crashes\\new.dmp"), -5000);
    set_mtime(t, at("crashes\\old.dmp"), -100);
    r = diagnose_folder(t.host(), kApp);
    EXPECT_EQ(r.latest_crash_name, "new.dmp");
    EXPECT_EQ(r.latest_crash_time, 0u);
}

TEST(CrashReport, LinkedFilesCountByWhatTheyLeadTo) {
    TempRoot t;
    t.write("C:\\elsewhere\\real.log", "from the link\n");
    t.mkdir(at("logs"));
    // A file link is read through to its target, while a folder link named like a log is skipped
    // like a folder.
    fs::create_symlink(t.native("C:\\elsewhere\\real.log"), t.native(at("logs\\CitizenFX_log_link.log")));
    fs::create_directory_symlink(t.native("C:\\elsewhere"), t.native(at("logs\\CitizenFX_log_dir.log")));
    CrashReport r = diagnose_folder(t.host(), kApp);
    EXPECT_EQ(r.log_name, "CitizenFX_log_link.log");
    EXPECT_EQ(r.log_tail, "from the link");
}
