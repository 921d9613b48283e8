// Files placed by moving them out of a scratch folder end exactly where
// copies would: the same files, saved copies, records and rollbacks.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "mod_env.hpp"
#include "mods/install.hpp"
#include "mods/local.hpp"
#include "mods/records.hpp"
#include "support/power_cut.hpp"
#include "util/text.hpp"

using namespace tolv;
using namespace tolv::test;
using namespace tolv::test::zipfix;

namespace {

namespace fs = std::filesystem;

// Every file under a folder with its bytes, and every folder.
std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    if (!fs::exists(dir)) return out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_directory()) out[fs::relative(it->path(), dir).string() + "/"] = "";
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        out[fs::relative(it->path(), dir).string()] = ss.str();
    }
    return out;
}

// FiveM.app as the player and the launcher left it: its folders, and its
// files with the launcher's saved copies, scratch folders aside.
std::map<std::string, std::string> data_folder(ModEnv& env) {
    auto all = tree(env.root.native(kApp));
    std::erase_if(all, [](const auto& kv) {
        const bool own_folder = kv.first.starts_with(".tolvanique") && kv.first.back() == '/';
        return own_folder || kv.first.find("_tmp_") != std::string::npos;
    });
    return all;
}

const char* const kSource = "C:\\Scratch\\src";

// Files over the player's, beside them, and in folders that are new: one
// that comes whole, one with a file that is skipped (under "game") and one
// holding an empty folder.
void stage(ModEnv& env) {
    env.write("mods\\a.rpf", "original a");
    env.write("mods\\sub\\b.yft", "original b");
    const std::string src(kSource);
    env.root.write(src + "\\a.rpf", "mod a");
    env.root.write(src + "\\sub\\b.yft", "mod b");
    env.root.write(src + "\\sub\\new.rpf", "mod new");
    env.root.write(src + "\\c.rpf", "mod c");
    env.root.write(src + "\\whole\\w.rpf", "w");
    env.root.write(src + "\\whole\\deep\\d.rpf", "d");
    env.root.write(src + "\\skips\\s.rpf", "s");
    env.root.write(src + "\\skips\\Game\\g.rpf", "never placed");
    env.root.write(src + "\\hollow\\h.rpf", "h");
    env.root.mkdir(src + "\\hollow\\empty");
}

Result<std::uint64_t> place(ModEnv& env, mods::Placing how) {
    return mods::install_mod_files(env.host(), kApp, {kSource, how, std::nullopt}, "mods", "m", "M", "1");
}

// Installed by copy and by move, the data folder, the saved copies and the
// record are the same, and so is what an uninstall puts back. Only the
// source differs: a copy leaves it, a move empties it.
TEST(ModPlacing, MovesEndWhereCopiesDo) {
    std::map<std::string, std::string> installed[2], restored[2];
    for (auto how : {mods::Placing::Copy, mods::Placing::Move}) {
        SCOPED_TRACE(how == mods::Placing::Copy ? "copy" : "move");
        const int k = how == mods::Placing::Move;
        ModEnv env;
        stage(env);
        auto n = place(env, how);
        ASSERT_TRUE(n) << n.error();
        EXPECT_EQ(*n, 8u);
        installed[k] = data_folder(env);
        // A move leaves only what was not placed.
        auto left = tree(env.root.native(kSource));
        std::erase_if(left, [](const auto& kv) { return kv.first.back() == '/'; });
        if (how == mods::Placing::Copy) {
            EXPECT_EQ(left.size(), 9u);
        } else {
            EXPECT_EQ(left, (std::map<std::string, std::string>{{"skips/Game/g.rpf", "never placed"}}));
        }
        ASSERT_TRUE(mods::uninstall_mod(env.host(), "m"));
        restored[k] = data_folder(env);
    }
    EXPECT_EQ(installed[0], installed[1]);
    EXPECT_EQ(installed[1].at("mods/a.rpf"), "mod a");
    EXPECT_EQ(installed[1].at("mods/whole/deep/d.rpf"), "d");
    EXPECT_EQ(installed[1].at(".tolvanique/backups/m/mods/sub/b.yft"), "original b");
    EXPECT_FALSE(installed[1].count("mods/hollow/empty/"));
    EXPECT_FALSE(installed[1].count("mods/skips/Game/"));
    EXPECT_EQ(restored[0], restored[1]);
    EXPECT_EQ(restored[1].at("mods/sub/b.yft"), "original b");
    EXPECT_FALSE(restored[1].count("mods/c.rpf"));
}

// A failure while placing rolls back to the same state whichever way the
// files were going, with the same answer: every file as it was, and only
// the new folders made for the files up to the failing one.
TEST(ModPlacing, RollbackIsTheSameForMovesAndCopies) {
    struct Case {
        const char* what;
        host::FsOp op;
        const char* rel;
        const char* answer;
    };
    const std::vector<Case> cases = {
        {"a file cannot be placed", host::FsOp::Write, "mods\\sub\\new.rpf", "No se pudo instalar mods\\sub\\new.rpf: "},
        {"a replaced file cannot be saved", host::FsOp::Copy, "mods\\sub\\b.yft", "No se pudo respaldar mods\\sub\\b.yft: "},
        {"a file's new folder cannot be made", host::FsOp::CreateDirs, "mods\\skips", "No se pudo instalar mods\\skips\\s.rpf: "},
        {"the saved copy's folder cannot be made", host::FsOp::CreateDirs, ".tolvanique\\backups\\m\\mods\\sub",
         "No se pudo respaldar mods\\sub\\b.yft: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<std::string, std::string> before, after[2];
        for (auto how : {mods::Placing::Copy, mods::Placing::Move}) {
            SCOPED_TRACE(how == mods::Placing::Copy ? "copy" : "move");
            ModEnv env;
            stage(env);
            ASSERT_TRUE(mods::save_manifest(env.host(), kApp, {}));
            before = data_folder(env);
            env.host().inject_failure(c.op, env.app_path(c.rel), EIO);
            auto n = place(env, how);
            ASSERT_FALSE(n);
            EXPECT_EQ(n.error().rfind(c.answer, 0), 0u) << n.error();
            env.host().clear_failures();
            after[how == mods::Placing::Move] = data_folder(env);
        }
        EXPECT_EQ(after[0], after[1]);
        auto files = [](std::map<std::string, std::string> m) {
            std::erase_if(m, [](const auto& kv) { return kv.first.back() == '/'; });
            return m;
        };
        EXPECT_EQ(files(after[1]), files(before));
        EXPECT_FALSE(after[1].count("mods/whole/"));
    }
}

// Where the scratch folder lies on another volume than the destination, a
// move cannot be made: the files are copied instead.
TEST(ModPlacing, AnotherVolumeFallsBackToCopies) {
    ModEnv env;
    stage(env);
    // The move out of the scratch folder is what crosses volumes.
    env.host().inject_failure(host::FsOp::Rename, std::string(kSource) + "\\a.rpf", EXDEV);
    auto n = place(env, mods::Placing::Move);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, 8u);
    EXPECT_EQ(env.read("mods\\a.rpf"), "mod a");
    EXPECT_EQ(env.read("mods\\c.rpf"), "mod c");
    EXPECT_EQ(env.read(".tolvanique\\backups\\m\\mods\\a.rpf"), "original a");
}

// Runs `body` in a child process in which the folder `dir` is a file system
// of its own, `size` bytes of tmpfs in a private mount namespace (in a user
// namespace of its own when not root), and answers what `body` answered.
// Absent when this machine lets no process make one.
std::optional<std::string> on_small_disk(const fs::path& dir, std::size_t size, const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        auto answer = [&](const std::string& text) {
            for (std::size_t done = 0; done < text.size();) {
                const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::_exit(0);
        };
        auto put = [](const char* file, const std::string& text) { std::ofstream(file) << text; };
        if (::unshare(CLONE_NEWNS) != 0) {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) answer("-");
            put("/proc/self/setgroups", "deny");
            put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) answer("-");
        const std::string opts = "size=" + std::to_string(size);
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) != 0) answer("-");
        try {
            answer("+" + body());
        } catch (const std::exception& e) {
            answer(std::string("+threw ") + e.what());
        }
    }
    ::close(fds[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    if (pid < 0 || got == "-") return std::nullopt;
    if (got.empty()) return "the child ended without an answer (status " + std::to_string(status) + ")";
    return got.substr(1);
}

// With FiveM's data folder on a full disk, the answer names the full disk
// as the system does, for a file that cannot be placed and for one that
// cannot be saved before it is replaced; the player's file stays whole.
TEST(ModPlacing, AFullDiskIsToldAsTheSystemTellsIt) {
    struct Case {
        const char* what;
        std::size_t mod_size, original_size;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"the mod's file does not fit", 3 << 20, 0,
         "No se pudo instalar mods\\tolvanique-hud.rpf: No space left on device (os error 28)"},
        {"the saved copy does not fit", 10, 1200 << 10,
         "No se pudo respaldar mods\\tolvanique-hud.rpf: No space left on device (os error 28)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModEnv env;
        env.root.write("C:\\Mods\\Hud\\tolvanique-hud.rpf", std::string(c.mod_size, 'm'));
        const std::string original(c.original_size, 'o');
        auto got = on_small_disk(env.root.native(kApp), 2 << 20, [&] {
            // The data folder's disk starts empty: the player's file goes there first.
            if (!original.empty()) env.write("mods\\tolvanique-hud.rpf", original);
            host::EmulatedHost h(env.root.root(), std::make_unique<MemoryCredentialStore>());
            auto r = mods::install_local_mod(h, "C:\\Mods\\Hud", std::nullopt);
            std::string out = r ? "installed: " + *r : r.error();
            if (!original.empty() && env.read("mods\\tolvanique-hud.rpf") != original) out += " (the player's file changed)";
            return out;
        });
        if (!got) GTEST_SKIP() << "no process may make a file system of its own here";
        EXPECT_EQ(*got, c.answer);
    }
}

// A local archive is unpacked into the scratch folder and moved from there;
// the player's archive and folder stay as they were.
TEST(ModPlacing, LocalInstallsMoveOnlyWhatTheyUnpacked) {
    ModEnv env;
    const std::string zip = build_zip({stored("pack.rpf", "packed"), stored("sub/x.rpf", "x")});
    env.root.write("C:\\Down\\Pack.zip", zip);
    env.root.write("C:\\Mods\\Folder\\f.rpf", "folder file");
    ASSERT_TRUE(mods::install_local_mod(env.host(), "C:\\Down\\Pack.zip", std::nullopt));
    ASSERT_TRUE(mods::install_local_mod(env.host(), "C:\\Mods\\Folder", std::nullopt));
    EXPECT_EQ(env.read("mods\\sub\\x.rpf"), "x");
    EXPECT_EQ(env.read("mods\\f.rpf"), "folder file");
    EXPECT_EQ(env.root.read("C:\\Down\\Pack.zip"), zip);
    EXPECT_EQ(env.root.read("C:\\Mods\\Folder\\f.rpf"), "folder file");
    EXPECT_FALSE(env.exists(".tolvanique\\_tmp_local"));
}

// A local archive install killed at any change: the next mod command leaves
// the player's files as they were, though some had been moved into place.
TEST(ModPlacing, AMoveCutShortIsPutRightByTheNextCommand) {
    const std::string zip = build_zip({stored("pack.rpf", "new pack"), stored("sub/car.yft", "new car"),
                                       stored("extra.rpf", "extra")});
    int cuts = 0;
    for (std::uint64_t n = 1;; ++n) {
        SCOPED_TRACE("cut at change " + std::to_string(n));
        ASSERT_LT(n, 200u) << "the install never ran to its end";
        ModEnv env;
        env.write("mods\\pack.rpf", "original pack");
        env.write("mods\\sub\\car.yft", "original car");
        env.root.write("C:\\Down\\Pack.zip", zip);
        const auto original = data_folder(env);
        const bool cut = cut_power_during(env.host(), n, [](host::Host& h) {
            (void)mods::install_local_mod(h, "C:\\Down\\Pack.zip", std::nullopt);
        });
        cuts += cut;
        auto r = mods::install_local_mod(env.host(), "C:\\Down\\Pack.zip", std::nullopt);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(env.read("mods\\sub\\car.yft"), "new car");
        ASSERT_TRUE(mods::uninstall_mod(env.host(), "local-pack"));
        auto now = data_folder(env);
        now.erase(".tolvanique/mods.json");
        now.erase(".tolvanique/mods.lock");
        EXPECT_EQ(now, original);
        if (!cut) break;
    }
    EXPECT_GT(cuts, 5);
}

// The player's files under every spelling of `dir` (relative to FiveM.app,
// one level below mods), native names -> bytes.
std::map<std::string, std::string> files_under_any_spelling(ModEnv& env, const std::string& dir) {
    std::map<std::string, std::string> out;
    const fs::path mods = env.root.native(std::string(kApp) + "\\mods");
    std::error_code ec;
    for (fs::directory_iterator it(mods, ec), end; !ec && it != end; it.increment(ec)) {
        if (!text::names_equal(it->path().filename().string(), dir)) continue;
        for (fs::directory_iterator f(it->path(), ec), fend; !ec && f != fend; f.increment(ec))
            if (f->is_regular_file()) out[it->path().filename().string() + "/" + f->path().filename().string()] = read_native(f->path());
    }
    return out;
}

// Another program renames mods\orig to mods\ORIG and back while a folder
// mod installs into it. NTFS lookups keep their meaning under a case-only
// rename; the emulated machine's cannot, so a file may look absent when
// planned. It is then found when written, under the folder's hold, and
// saved first: whatever the renamer's timing, and whether the install ends
// or fails, the player's originals are never lost.
TEST(ModPlacing, ACaseOnlyRenameDuringAnInstallLosesNoOriginal) {
    constexpr int kRounds = 24;
    constexpr int kFiles = 48;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ModEnv env;
        std::map<std::string, std::string> originals;
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "keep" + std::to_string(i) + ".rpf";
            originals[name] = "original " + std::to_string(i);
            env.write("mods\\orig\\" + name, originals[name]);
            env.root.write("C:\\Mods\\Pack\\orig\\" + name, "mod " + std::to_string(i));
        }
        const fs::path lower = env.root.native(std::string(kApp) + "\\mods") / "orig";
        const fs::path upper = env.root.native(std::string(kApp) + "\\mods") / "ORIG";
        std::atomic<bool> stop{false};
        std::atomic<bool> started{false};
        std::jthread renamer([&] {
            for (bool down = true; !stop.load(); down = !down) {
                std::error_code ec;
                fs::rename(down ? lower : upper, down ? upper : lower, ec);
                started.store(true);
            }
        });
        while (!started.load()) std::this_thread::yield();
        auto r = mods::install_local_mod(env.host(), "C:\\Mods\\Pack", std::string("mods"));
        stop.store(true);
        renamer.join();
        // A rollback the rename kept from its end is finished by the next
        // mod command, as after a kill.
        auto u = mods::uninstall_mod(env.host(), "local-pack");
        const std::string installed = r ? "installed: " + *r : "install failed: " + r.error();
        const std::string uninstalled = u ? "uninstalled: " + *u : "uninstall failed: " + u.error();
        // Only an install that ended is recorded, so only it uninstalls.
        ASSERT_EQ(u.has_value(), r.has_value()) << installed << "; " << uninstalled;
        if (!r) {
            ASSERT_EQ(u.error(), "Ese mod no está instalado.") << installed;
        }
        // Every original is back, byte for byte, under one spelling or the
        // other (a folder made while the renamer held the other spelling
        // may stand beside it).
        std::map<std::string, std::set<std::string>> now;
        for (const auto& [path, bytes] : files_under_any_spelling(env, "orig"))
            now[path.substr(path.find('/') + 1)].insert(bytes);
        for (const auto& [name, bytes] : originals)
            EXPECT_TRUE(now[name].count(bytes)) << name << " lost (" << now[name].size() << (now[name].empty() ? "" : " " + *now[name].begin()) << "); " << installed;
    }
}

}  // namespace
