/*
 * Exercises the backup_write and backup_read rows, and backup_read called directly, over the temp
 * root's emulated drives. A write must reproduce the text byte for byte. It replaces the target by
 * writing a sibling named with kBackupPartSuffix and then renaming it, and on failure it leaves
 * the earlier file whole and no part file behind. Errors come back as the bare system text for the
 * errno. Reads refuse content that is not valid UTF-8 and files over kBackupMaxBytes. CountingHost
 * wraps the host to show that the size check happens before any byte is read.
 */
#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "commands/dispatch_support.hpp"
#include "commands/forwarding_host.hpp"
#include "commands/shell_commands.hpp"
#include "support/temp_root.hpp"

namespace tolv::commands {
namespace {

using test::call;
using nlohmann::json;

// Each test builds its own context and dispatcher from the compiled-in settings over a fresh temp
// root. The write and read helpers wrap the two rows and return only their Result.
class Backup : public ::testing::Test {
protected:
    tolv::test::TempRoot root;
    std::unique_ptr<AppContext> ctx = make_app_context(root.host(), Settings::compiled());
    Dispatcher d{*ctx};

    Result<Json> write(const std::string& path, const std::string& contents) {
        return call(d, "backup_write", json{{"path", path}, {"contents", contents}}).value;
    }
    Result<Json> read(const std::string& path) { return call(d, "backup_read", json{{"path", path}}).value; }
};

TEST_F(Backup, RoundTripIsByteExact) {
    root.mkdir("C:\\Users\\player\\Documents");
    const std::string path = "C:\\Users\\player\\Documents\\tolvanique-config-2024-05-01.json";
    // The cases are a plain document, a BOM with CRLF and non-ASCII text, an embedded NUL, and the
    // empty string. The NUL case passes its length of 17 explicitly so the literal is not cut
    // short at the NUL.
    const std::string docs[] = {
        "{\n  \"launcherVersion\": \"0.24.3\",\n  \"prefs\": {\"tolv-mute\": \"1\"}\n}",
        "\xEF\xBB\xBF" "BOM kept, CRLF kept\r\n ñandú 🎮 \t",
        std::string("with a NUL\0inside", 17),
        "",
    };
    for (const auto& doc : docs) {
        auto w = write(path, doc);
        ASSERT_TRUE(w) << w.error();
        EXPECT_TRUE(w->is_null());
        EXPECT_EQ(root.read(path), doc);  // no BOM or line ending added
        auto r = read(path);
        ASSERT_TRUE(r) << r.error();
        // The read answer is the document as a single JSON string, not parsed JSON.
        EXPECT_EQ(*r, Json(doc));
    }
}

TEST_F(Backup, WriteTruncatesALongerFile) {
    // A 4096-byte file replaced by "{}" must keep no tail of the old bytes.
    root.write("C:\\b.json", std::string(4096, 'z'));
    ASSERT_TRUE(write("C:\\b.json", "{}"));
    EXPECT_EQ(root.read("C:\\b.json"), "{}");
}

TEST_F(Backup, WriteIntoAMissingFolderFailsAndCreatesNothing) {
    auto w = write("C:\\Nope\\Deeper\\b.json", "{}");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), host::os_error(ENOENT).text());
    // Missing parent folders are not created. The emulated C drive lives under "c" in the root,
    // and no "Nope" folder may appear there.
    EXPECT_FALSE(std::filesystem::exists(root.root() / "c" / "Nope"));
}

TEST_F(Backup, FailedWriteIsTheSystemTextAndKeepsTheEarlierCopy) {
    // The disk fills while the new text is written, or the final swap fails:
    // either way the player's earlier copy stays whole and nothing is left over.
    const std::string part = std::string("C:\\b.json") + kBackupPartSuffix;
    // Each case injects one errno on one operation and path: ENOSPC while writing the part file,
    // and EACCES while renaming onto the target. The failures are cleared right after the call so
    // the checks that follow read the disk normally.
    struct Case {
        host::FsOp op;
        std::string path;
        int code;
    } cases[] = {
        {host::FsOp::Write, part, ENOSPC},
        {host::FsOp::Rename, "C:\\b.json", EACCES},
    };
    for (const auto& c : cases) {
        root.write("C:\\b.json", "old");
        root.host().inject_failure(c.op, c.path, c.code);
        auto w = write("C:\\b.json", "new");
        root.host().clear_failures();
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error(), host::os_error(c.code).text());
        // The absence of "Error" shows that nothing wraps the system text.
        EXPECT_EQ(w.error().find("Error"), std::string::npos);  // bare text, nothing around it
        EXPECT_EQ(root.read("C:\\b.json"), "old");
        EXPECT_FALSE(root.exists(part));
    }
}

TEST_F(Backup, WriteOverAFolderFailsAndLeavesItAlone) {
    root.mkdir("C:\\Folder");
    root.write("C:\\Folder\\inside.txt", "x");
    // Writing onto a folder fails with EISDIR and touches neither the folder's content nor a part
    // file.
    auto w = write("C:\\Folder", "{}");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), host::os_error(EISDIR).text());
    EXPECT_EQ(root.read("C:\\Folder\\inside.txt"), "x");
    EXPECT_FALSE(root.exists(std::string("C:\\Folder") + kBackupPartSuffix));
}

TEST_F(Backup, ReadFailures) {
    root.mkdir("C:\\Folder");
    // The lone high byte after "Jos" is not valid UTF-8 on its own, so reading this file must
    // fail.
    root.write("C:\\latin1.json", "{\"name\": \"Jos\xE9\"}");
    struct Case {
        const char* path;
        std::string error;
    } cases[] = {
        {"C:\\missing.json", host::os_error(ENOENT).text()},
        {"C:\\Folder", host::os_error(EISDIR).text()},
        {"C:\\latin1.json", "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        auto r = read(c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(root.read("C:\\latin1.json"), "{\"name\": \"Jos\xE9\"}");  // a failed read changes nothing
}

TEST_F(Backup, NulInThePathIsRefused) {
    // The path is 15 bytes with a NUL after "C:\b.json". Both rows refuse it with EINVAL instead
    // of acting on the part before the NUL.
    const std::string path("C:\\b.json\0.evil", 15);
    auto w = write(path, "{}");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), host::os_error(EINVAL).text());
    EXPECT_FALSE(root.exists("C:\\b.json"));
    root.write("C:\\b.json", "{}");
    auto r = read(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), host::os_error(EINVAL).text());
}

TEST_F(Backup, HostPathsFromTheFileDialogsWork) {
    // Linux dialogs hand back native paths for files outside the emulated drives.
    auto native = (root.root() / "outside.json").string();
    ASSERT_TRUE(write(native, "{\"a\":1}"));
    auto r = read(native);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Json("{\"a\":1}"));
}

// A host that counts the bytes its files hand out.
class CountingHost final : public test::ForwardingHost {
public:
    using ForwardingHost::ForwardingHost;
    // A running total of the bytes returned by whole-file reads and by every read_at on files this
    // host opened. Counted holds a reference to it, so a CountingHost must outlive the files it
    // hands out.
    std::uint64_t bytes_read = 0;
    R<std::string> read_file(std::string_view p) override {
        auto r = ForwardingHost::read_file(p);
        if (r) bytes_read += r->size();
        return r;
    }
    R<std::unique_ptr<host::ReadFile>> open_read(std::string_view p) override {
        auto f = ForwardingHost::open_read(p);
        if (!f) return f;
        return std::unique_ptr<host::ReadFile>(new Counted(std::move(*f), bytes_read));
    }

private:
    // Wraps an opened file. It forwards size and id unchanged and adds the result of each
    // successful read_at to the owner's total.
    struct Counted final : host::ReadFile {
        Counted(std::unique_ptr<host::ReadFile> inner, std::uint64_t& n) : f(std::move(inner)), count(n) {}
        std::uint64_t size() const override { return f->size(); }
        std::optional<host::FileId> id() const override { return f->id(); }
        host::HResult<std::size_t> read_at(std::uint64_t off, void* buf, std::size_t n) override {
            auto r = f->read_at(off, buf, n);
            if (r) count += *r;
            return r;
        }
        std::unique_ptr<host::ReadFile> f;
        std::uint64_t& count;
    };
};

// A backup document is small: a file over the bound is refused from its
// size, before its bytes are read, with a bare text that says so.
TEST_F(Backup, OversizedFileIsRefusedBeforeItIsRead) {
    // The cases sit on both sides of the bound. Exactly kBackupMaxBytes is read in full; one byte
    // more is refused, and so is a far larger file.
    struct Case {
        const char* what;
        std::uint64_t size;
        bool accepted;
    } cases[] = {
        {"at the bound", kBackupMaxBytes, true},
        {"one byte over", kBackupMaxBytes + 1, false},
        {"200 MB", 200'000'000, false},
    };
    const std::string path = "C:\\big.json";
    const std::string refused_start = "file too large for a backup document: ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        root.write(path, "");
        // The extended space reads back as zero bytes, which are valid UTF-8, so only the size
        // decides the outcome.
        std::filesystem::resize_file(root.native(path), c.size);  // sparse: zero bytes, valid UTF-8
        CountingHost counting(root.host());
        auto r = backup_read(counting, path);
        if (c.accepted) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(r->size(), c.size);
            continue;
        }
        ASSERT_FALSE(r);
        // For 200000000 the error reads "file too large for a backup document: 200000000 bytes (at
        // most " followed by the bound and ")".
        EXPECT_EQ(r.error(), refused_start + std::to_string(c.size) + " bytes (at most " +
                                 std::to_string(kBackupMaxBytes) + ")");
        // Zero bytes read shows the refusal came from the size alone.
        EXPECT_EQ(counting.bytes_read, 0u);
    }
    // Through the dispatcher the text is the same, bare.
    auto r = read(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind(refused_start, 0), 0u) << r.error();
}

}  // namespace
}  // namespace tolv::commands
