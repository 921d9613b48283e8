// Reading, writing, copying and locking take plain files only, and answer
// at once whatever stands at the path: a pipe nobody reads or writes never
// holds them.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

#include "support/pipe_release.hpp"
#include "support/temp_root.hpp"

namespace fs = std::filesystem;

namespace {

void make_socket(const fs::path& p) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    ::close(fd);
}

}  // namespace

TEST(EmulatedHost, ReadsWritesCopiesAndLocksOnlyPlainFilesWithoutWaiting) {
    struct Kind {
        const char* what;
        std::function<void(const fs::path&)> make;
        int code;
    };
    const std::vector<Kind> kinds = {
        {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, ENXIO},
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, EISDIR},
        {"a socket", make_socket, ENXIO},
        {"a link to a pipe",
         [](const fs::path& p) {
             ASSERT_EQ(::mkfifo((p.string() + ".pipe").c_str(), 0644), 0);
             fs::create_symlink(p.filename().string() + ".pipe", p);
         },
         ENXIO},
        {"a link to nothing", [](const fs::path& p) { fs::create_symlink("nowhere", p); }, ENOENT},
        {"a link to itself", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }, ELOOP},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.what);
        tolv::test::TempRoot t;
        t.write("C:\\plain.txt", "plain");
        const std::string path = "C:\\odd";
        const fs::path native = t.native(path);
        k.make(native);
        const std::vector<fs::path> pipes = {native, native.string() + ".pipe"};
        auto& h = t.host();
        auto code = [&](const char* op, auto call) {
            return tolv::test::answer_without_waiting_on(pipes, op, [&]() -> int {
                auto r = call();
                return r ? 0 : r.error().code;
            });
        };
        EXPECT_EQ(code("read_file", [&] { return h.read_file(path); }), k.code);
        EXPECT_EQ(code("open_read", [&] { return h.open_read(path); }), k.code);
        EXPECT_EQ(code("copy_file from it", [&] { return h.copy_file(path, "C:\\copy.txt"); }), k.code);
        EXPECT_FALSE(t.exists("C:\\copy.txt"));
        // A lock on it would lock nothing; a link to nothing makes no file
        // where it leads.
        EXPECT_EQ(code("lock_file", [&] { return h.lock_file(path); }), k.code);
        EXPECT_EQ(code("try_lock_file", [&] { return h.try_lock_file(path); }), k.code);
        EXPECT_FALSE(t.exists("C:\\nowhere"));
        // Written: only a plain file, refused at once otherwise and left as
        // it was. (A link to nothing is written where it leads.)
        if (k.code != ENOENT) {
            EXPECT_EQ(code("write_file", [&] { return h.write_file(path, "x"); }), k.code);
            EXPECT_EQ(code("create_file", [&] { return h.create_file(path); }), k.code);
            struct stat st {};
            ASSERT_EQ(::lstat(native.c_str(), &st), 0);
            EXPECT_FALSE(S_ISREG(st.st_mode));
        }
        // Copied onto: a pipe or a socket is refused and stays as it was.
        if (k.code == ENXIO && k.what != std::string("a link to a pipe")) {
            EXPECT_EQ(code("copy_file onto it", [&] { return h.copy_file("C:\\plain.txt", path); }), ENXIO);
            struct stat st {};
            ASSERT_EQ(::lstat(native.c_str(), &st), 0);
            EXPECT_FALSE(S_ISREG(st.st_mode));
        }
    }
}

// An open file stays the file that was opened: its id is that of the path
// until another file is renamed over the path.
TEST(EmulatedHost, AnOpenFileKnowsWhichFileItIs) {
    tolv::test::TempRoot t;
    t.write("C:\\state.json", "old");
    auto f = t.host().open_read("C:\\state.json");
    ASSERT_TRUE(f);
    ASSERT_TRUE((*f)->id());
    EXPECT_EQ((*f)->id(), t.host().metadata("C:\\state.json")->id);
    t.write("C:\\state.json.tmp", "new");
    ASSERT_TRUE(t.host().rename("C:\\state.json.tmp", "C:\\state.json"));
    EXPECT_NE((*f)->id(), t.host().metadata("C:\\state.json")->id);
}

// A copy answers each failure with the system's own code, the copy onto
// the source itself included, and keeps the source's bytes and mode.
TEST(EmulatedHost, CopyKeepsBytesAndModeAndRefusesItself) {
    tolv::test::TempRoot t;
    std::string big(3 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    t.write("C:\\big.bin", big);
    fs::permissions(t.native("C:\\big.bin"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    t.write("C:\\over.bin", std::string(5 << 20, 'x'));
    ASSERT_TRUE(t.host().copy_file("C:\\big.bin", "C:\\over.bin"));
    EXPECT_EQ(t.read("C:\\over.bin"), big);
    EXPECT_EQ(fs::status(t.native("C:\\over.bin")).permissions(), fs::status(t.native("C:\\big.bin")).permissions());
    auto self = t.host().copy_file("C:\\big.bin", "C:\\BIG.bin");
    ASSERT_FALSE(self);
    EXPECT_EQ(self.error().code, EEXIST);
    EXPECT_EQ(t.read("C:\\big.bin"), big);
}
