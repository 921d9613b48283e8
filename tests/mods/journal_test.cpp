// Mod commands killed at every point: the next mod command leaves the
// player's files exactly as they were and the manifest readable.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

#include "commands/forwarding_host.hpp"
#include "mod_env.hpp"
#include "mods/install.hpp"
#include "mods/journal.hpp"
#include "mods/local.hpp"
#include "mods/records.hpp"
#include "support/flock_waiters.hpp"
#include "support/power_cut.hpp"

using namespace tolv;
using namespace tolv::test;
using namespace tolv::test::zipfix;

namespace {

namespace fs = std::filesystem;

// Every file under FiveM.app outside the launcher's own folder, with its bytes.
std::map<std::string, std::string> player_files(ModEnv& env) {
    std::map<std::string, std::string> out;
    const fs::path app = env.root.native(kApp);
    for (auto it = fs::recursive_directory_iterator(app); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".tolvanique") {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        out[fs::relative(it->path(), app).string()] = ss.str();
    }
    return out;
}

const std::string kPackV1 = build_zip({stored("pack.rpf", std::string(30, '1')), stored("only-v1.rpf", "v1")});
const std::string kPack = build_zip({deflate_entry("pack.rpf", std::string(50, 'N')),
                                     stored("sub/car.yft", "new car"), stored("sub/deep/new.rpf", "new"),
                                     stored("extra.rpf", "extra")});
const std::string kOther = build_zip({stored("pack.rpf", "other pack"), stored("other.rpf", "other")});

mods::InstallReq req(std::string id) { return {std::move(id), "Pack", "1", "", "", "mods"}; }

Result<std::string> install(host::Host& h, const std::string& id, const std::string& zip) {
    return mods::install_downloaded_mod(h, req(id), zip);
}

void local_pack(ModEnv& env) {
    env.root.write("C:\\Mods\\Pack\\pack.rpf", std::string(50, 'L'));
    env.root.write("C:\\Mods\\Pack\\sub\\car.yft", "local car");
    env.root.write("C:\\Mods\\Pack\\sub\\deep\\new.rpf", "local new");
}

struct Scenario {
    const char* name;
    std::function<void(ModEnv&)> before;      // done whole, before the command that is cut
    std::function<void(host::Host&)> during;  // the command the power cut strikes
    std::function<void(ModEnv&)> next;       // the next commands, on a machine with power
};

TEST(ModCrash, EveryCutPointIsPutRightByTheNextCommand) {
    auto must = [](const auto& r) { ASSERT_TRUE(r) << r.error(); };
    const std::vector<Scenario> scenarios = {
        {"catalogue install", [](ModEnv&) {}, [](host::Host& h) { (void)install(h, "pack", kPack); },
         [&](ModEnv& env) {
             // Installing again must not take the half-placed files for the player's.
             must(install(env.host(), "pack", kPack));
             must(mods::uninstall_mod(env.host(), "pack"));
         }},
        {"local install", local_pack,
         [](host::Host& h) { (void)mods::install_local_mod(h, "C:\\Mods\\Pack", std::nullopt); },
         [&](ModEnv& env) {
             must(mods::install_local_mod(env.host(), "C:\\Mods\\Pack", std::nullopt));
             must(mods::uninstall_mod(env.host(), "local-pack"));
         }},
        {"reinstall", [&](ModEnv& env) { must(install(env.host(), "pack", kPackV1)); },
         [](host::Host& h) { (void)install(h, "pack", kPack); },
         [](ModEnv& env) { (void)mods::uninstall_mod(env.host(), "pack"); }},
        {"install undone after its record could not be saved",
         [](ModEnv& env) {
             env.host().inject_failure(host::FsOp::Rename, env.app_path(".tolvanique\\mods.json.tmp"), EACCES);
         },
         [](host::Host& h) { (void)install(h, "pack", kPack); },
         [&](ModEnv& env) {
             env.host().clear_failures();
             must(install(env.host(), "pack", kPack));
             must(mods::uninstall_mod(env.host(), "pack"));
         }},
        {"uninstall", [&](ModEnv& env) { must(install(env.host(), "pack", kPack)); },
         [](host::Host& h) { (void)mods::uninstall_mod(h, "pack"); },
         [](ModEnv& env) { (void)mods::uninstall_mod(env.host(), "pack"); }},
        {"uninstall under a later mod",
         [&](ModEnv& env) {
             must(install(env.host(), "pack", kPack));
             must(install(env.host(), "other", kOther));
         },
         [](host::Host& h) { (void)mods::uninstall_mod(h, "pack"); },
         [&](ModEnv& env) {
             (void)mods::uninstall_mod(env.host(), "pack");
             must(mods::uninstall_mod(env.host(), "other"));
         }},
    };
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        int cuts = 0;
        for (std::uint64_t n = 1;; ++n) {
            SCOPED_TRACE("cut at change " + std::to_string(n));
            ASSERT_LT(n, 400u) << "the command never ran to its end";
            ModEnv env;
            env.write("mods\\pack.rpf", std::string(40, 'O'));
            env.write("mods\\sub\\car.yft", "original car");
            env.write("mods\\keep.rpf", "untouched");
            const auto original = player_files(env);
            ASSERT_NO_FATAL_FAILURE(s.before(env));
            const bool cut = cut_power_during(env.host(), n, s.during);
            cuts += cut;
            ASSERT_NO_FATAL_FAILURE(s.next(env));
            EXPECT_EQ(player_files(env), original);
            EXPECT_FALSE(env.exists(".tolvanique\\journal.json"));
            EXPECT_FALSE(env.exists(".tolvanique\\_tmp_install"));
            EXPECT_FALSE(env.exists(".tolvanique\\_tmp_local"));
            EXPECT_FALSE(env.exists(".tolvanique\\backups\\pack"));
            EXPECT_FALSE(env.exists(".tolvanique\\kept"));
            if (env.exists(".tolvanique\\mods.json")) {
                auto m = mods::parse_manifest(env.manifest());
                ASSERT_TRUE(m) << env.manifest();
                EXPECT_TRUE(m->empty());
            }
            if (!cut) break;
        }
        EXPECT_GT(cuts, 5);
    }
}

}  // namespace

namespace {

// A pack holding one path twice (names differ only in case) over a
// player's file: the original is saved once, and comes back.
TEST(ModJournal, APathThePackHoldsTwiceKeepsTheOriginal) {
    ModEnv env;
    env.write("mods\\pack.rpf", "original");
    auto r = install(env.host(), "twice", build_zip({stored("pack.rpf", "first"), stored("PACK.rpf", "second")}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(env.read(".tolvanique\\backups\\twice\\mods\\pack.rpf"), "original");
    ASSERT_TRUE(mods::uninstall_mod(env.host(), "twice"));
    EXPECT_EQ(env.read("mods\\pack.rpf"), "original");

    // Where nothing stood, the second copy does not count the first as the
    // player's: uninstalling deletes the path.
    r = install(env.host(), "twice", build_zip({stored("new.rpf", "first"), stored("NEW.rpf", "second")}));
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(mods::uninstall_mod(env.host(), "twice"));
    EXPECT_FALSE(env.exists("mods\\new.rpf"));
}

// Runs `between` once, as soon as an install's journal is on disk: another
// program at work after the install planned and before it placed anything.
class AfterTheJournal final : public commands::test::ForwardingHost {
public:
    AfterTheJournal(host::Host& h, std::function<void()> between) : ForwardingHost(h), between_(std::move(between)) {}
    host::HStatus rename(std::string_view from, std::string_view to) override {
        auto r = ForwardingHost::rename(from, to);
        if (r && between_ && to.ends_with("\\journal.json")) std::exchange(between_, nullptr)();
        return r;
    }

private:
    std::function<void()> between_;
};

// A folder of the player's whose names are case-sensitive can hold one path
// under two spellings (an archive cannot: its twins unpack into one file).
// What stands at that path, the player's from before the install or another
// program's written after the install planned it as absent, is saved once,
// never as the pack's own first copy: a failed install puts it back and
// keeps it, whichever spelling comes second, and so does the uninstall of
// an install that went through.
TEST(ModJournal, WhatStoodAtAPathListedTwiceComesBack) {
    struct Case {
        const char* what;
        std::vector<std::string> names;  // in the pack's folder, spelled as they stand on disk
        std::string path;                // where they land, as the file that stood is written
        bool stood_before;               // the player's, before the install; else written after planning
    };
    const std::vector<Case> cases = {
        {"the file spelled twice, written after planning", {"PACK.rpf", "pack.rpf"}, "mods\\pack.rpf", false},
        {"its folder spelled twice, written after planning", {"SUB/pack.rpf", "sub/pack.rpf"}, "mods\\sub\\pack.rpf",
         false},
        {"the file spelled twice over the player's", {"PACK.rpf", "pack.rpf"}, "mods\\pack.rpf", true},
        {"its folder spelled twice over the player's", {"SUB/pack.rpf", "sub/pack.rpf"}, "mods\\sub\\pack.rpf", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModEnv env;
        const fs::path pack = env.root.native("C:\\Mods") / "Pack";
        for (const auto& n : c.names) {
            fs::create_directories((pack / n).parent_path());
            std::ofstream(pack / n, std::ios::binary) << "mod " << n;
        }
        std::ofstream(pack / "z.rpf", std::ios::binary) << "last";
        const std::string stood = "what stood there";
        if (c.stood_before) env.write(c.path, stood);
        env.host().inject_failure(host::FsOp::Write, env.app_path("mods\\z.rpf"), ENOSPC);
        AfterTheJournal h(env.host(), [&] {
            if (!c.stood_before) env.write(c.path, stood);
        });
        auto r = mods::install_local_mod(h, "C:\\Mods\\Pack", std::string("mods"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().rfind("No se pudo instalar mods\\z.rpf: ", 0), 0u) << r.error();
        env.host().clear_failures();
        ASSERT_TRUE(env.exists(c.path)) << "the file that stood there was deleted";
        EXPECT_EQ(env.read(c.path), stood);
        EXPECT_FALSE(env.exists("mods\\z.rpf"));
        EXPECT_FALSE(env.exists(".tolvanique\\journal.json"));
        EXPECT_FALSE(env.exists(".tolvanique\\kept"));
        EXPECT_TRUE(mods::load_manifest(env.host(), kApp).empty());

        r = mods::install_local_mod(env.host(), "C:\\Mods\\Pack", std::string("mods"));
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(env.read(".tolvanique\\backups\\local-pack\\" + c.path), stood);
        r = mods::uninstall_mod(env.host(), "local-pack");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(env.read(c.path), stood);
        EXPECT_FALSE(env.exists("mods\\z.rpf"));
    }
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A journal that is damaged (too deep, too large, not JSON), names paths
// outside the mod's folder, or that this launcher did not write: nothing is
// touched, the command says so and where the journal went, and the next
// command runs.
TEST(ModJournal, ADamagedJournalIsSetAsideAndTouchesNothing) {
    const std::vector<std::pair<const char*, std::string>> journals = {
        {"rel leaving the folder",
         R"({"op":"install","id":"x","dest":"mods","files":[{"rel":"mods\\..\\keep.rpf","existed":false}],"dirs":[]})"},
        {"rel in another folder",
         R"({"op":"install","id":"x","dest":"mods","files":[{"rel":"plugins\\keep.rpf","existed":false}],"dirs":[]})"},
        {"id that is no folder name",
         R"({"op":"install","id":"..","dest":"mods","files":[{"rel":"mods\\keep.rpf","existed":false}],"dirs":[]})"},
        {"removal step outside its folder",
         R"({"op":"remove","id":"x","dest":"mods","keep_backups":false,"steps":[{"do":"delete","rel":"mods\\..\\..\\keep.rpf"}],"manifest":{"mods":[]}})"},
        {"unknown operation", R"({"op":"format","id":"x"})"},
        {"not JSON", "{\"op\":\"install\","},
        {"not UTF-8", "{\"op\":\"install\",\"id\":\"\xff\"}"},
        {"removal whose manifest nests 100000 deep",
         R"({"op":"remove","id":"x","dest":"mods","keep_backups":false,"steps":[],"manifest":{"mods":)" +
             nested(100000) + "}}"},
        {"install nesting 100000 deep in a file entry",
         R"({"op":"install","id":"x","dest":"mods","files":[{"rel":"mods\\a.rpf","existed":false,"x":)" +
             nested(100000) + R"(}],"dirs":[]})"},
        {"larger than any journal",
         R"({"op":"install","id":"x","dest":"mods","files":[],"dirs":[],"pad":")" + std::string(65u << 20, ' ') +
             R"("})"},
    };
    for (const auto& [what, text] : journals) {
        SCOPED_TRACE(what);
        ModEnv env;
        env.write("mods\\keep.rpf", "mine");
        env.write("plugins\\keep.rpf", "mine too");
        env.write("keep.rpf", "mine as well");
        env.write(".tolvanique\\journal.json", text);
        const auto before = player_files(env);
        auto r = mods::uninstall_mod(env.host(), "x");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().rfind("No pudimos terminar una operación de mods interrumpida: ", 0), 0u) << r.error();
        EXPECT_EQ(player_files(env), before);
        EXPECT_FALSE(env.exists(".tolvanique\\journal.json"));
        // Kept whole for the player, under a name that says what it is, and
        // the answer names it.
        const auto aside = env.marker_files("journal.damaged-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_TRUE(aside.begin()->second == text);
        EXPECT_TRUE(aside.begin()->first.ends_with(".json")) << aside.begin()->first;
        EXPECT_NE(r.error().find(aside.begin()->first), std::string::npos) << r.error();
        EXPECT_EQ(mods::uninstall_mod(env.host(), "x").error(), "Ese mod no está instalado.");
    }
}

// A killed install, then the player deleted a folder it was writing into:
// the rollback makes the folder again and puts the original back.
TEST(ModJournal, RollbackRemakesAFolderDeletedSinceTheKill) {
    ModEnv env;
    env.write("mods\\sub\\deep\\pack.rpf", "original");
    // Stage the state a kill after the copies leaves, then the folder gone.
    mods::InstallJournal j{"pack", "mods", {{"mods\\sub\\deep\\pack.rpf", true}, {"mods\\sub\\added.rpf", false}}, {}};
    ASSERT_TRUE(mods::write_journal(env.host(), kApp, j));
    env.write(".tolvanique\\backups\\pack\\mods\\sub\\deep\\pack.rpf", "original");
    ASSERT_TRUE(env.host().remove_tree(env.app_path("mods\\sub")));

    auto r = install(env.host(), "other", build_zip({stored("o.rpf", "o")}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(env.read("mods\\sub\\deep\\pack.rpf"), "original");
    EXPECT_FALSE(env.exists("mods\\sub\\added.rpf"));
    EXPECT_FALSE(env.exists(".tolvanique\\backups\\pack"));
    EXPECT_FALSE(env.exists(".tolvanique\\journal.json"));
    EXPECT_FALSE(env.exists(".tolvanique\\kept"));
}

// What a killed install left that cannot be put right blocks no command:
// the saved originals move to the kept folder, the answer says where, and
// the next command runs.
TEST(ModJournal, AnUnfinishableRollbackKeepsTheOriginalsAndUnblocks) {
    ModEnv env;
    env.write("mods\\pack.rpf", "original");
    mods::InstallJournal j{"pack", "mods", {{"mods\\pack.rpf", true}, {"mods\\added.rpf", false}}, {}};
    ASSERT_TRUE(mods::write_journal(env.host(), kApp, j));
    env.write(".tolvanique\\backups\\pack\\mods\\pack.rpf", "original");
    env.write("mods\\pack.rpf", "mod");
    env.write("mods\\added.rpf", "mod");

    env.host().inject_failure(host::FsOp::Write, env.app_path("mods\\pack.rpf"), EACCES);
    auto r = install(env.host(), "other", build_zip({stored("o.rpf", "o")}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("No pudimos terminar una operación de mods interrumpida: ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find(env.app_path(".tolvanique\\kept\\pack")), std::string::npos) << r.error();
    EXPECT_FALSE(env.exists("mods\\o.rpf"));
    EXPECT_EQ(env.read(".tolvanique\\kept\\pack\\mods\\pack.rpf"), "original");
    EXPECT_FALSE(env.exists(".tolvanique\\backups\\pack"));
    EXPECT_FALSE(env.exists(".tolvanique\\journal.json"));

    // Still failing, the next commands run all the same.
    r = install(env.host(), "other", build_zip({stored("o.rpf", "o")}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(env.read("mods\\o.rpf"), "o");
    ASSERT_TRUE(mods::uninstall_mod(env.host(), "other"));
    EXPECT_EQ(env.read(".tolvanique\\kept\\pack\\mods\\pack.rpf"), "original");
}

// At start-up, a rollback that cannot be done yet is only tried: the next
// mod command, which can tell the player, is the one that gives up.
TEST(ModJournal, StartUpLeavesAnUnfinishableRollbackToTheNextCommand) {
    ModEnv env;
    env.write("mods\\pack.rpf", "mod");
    mods::InstallJournal j{"pack", "mods", {{"mods\\pack.rpf", true}}, {}};
    ASSERT_TRUE(mods::write_journal(env.host(), kApp, j));
    env.write(".tolvanique\\backups\\pack\\mods\\pack.rpf", "original");
    env.host().inject_failure(host::FsOp::Write, env.app_path("mods\\pack.rpf"), EACCES);
    mods::finish_interrupted_at_start(env.host());
    EXPECT_TRUE(env.exists(".tolvanique\\journal.json"));
    EXPECT_EQ(env.read(".tolvanique\\backups\\pack\\mods\\pack.rpf"), "original");

    env.host().clear_failures();
    mods::finish_interrupted_at_start(env.host());
    EXPECT_EQ(env.read("mods\\pack.rpf"), "original");
    EXPECT_FALSE(env.exists(".tolvanique\\journal.json"));
    EXPECT_FALSE(env.exists(".tolvanique\\kept"));
}

}  // namespace

namespace {

// Mod commands from several threads of one process (the window's pool runs
// them side by side) take turns at the data folder's lock: both land, both
// are recorded, and the scratch folder of one is never emptied under the
// other.
TEST(ModLock, TwoInstallsAtOnceInOneProcessBothLand) {
    ModEnv env;
    env.write("mods\\shared.rpf", "original");
    for (const char* m : {"Alpha", "Beta"}) {
        env.root.write(std::string("C:\\Drop\\") + m + ".zip",
                       build_zip({stored("shared.rpf", m), stored(std::string(m) + ".rpf", m)}));
    }
    auto held = mods::lock_mod_folder(env.host(), kApp);
    ASSERT_TRUE(held) << held.error();
    std::vector<Result<std::string>> answers(2, fail("not run"));
    std::atomic<int> finished{0};
    std::vector<std::jthread> runs;
    int i = 0;
    for (const char* m : {"Alpha", "Beta"}) {
        runs.emplace_back([&env, &answers, &finished, n = i++, m] {
            answers[n] = mods::install_local_mod(env.host(), std::string("C:\\Drop\\") + m + ".zip", std::nullopt);
            ++finished;
        });
    }
    // Both are blocked on the lock before it is let go.
    const auto lock_file = env.root.native(std::string(kApp) + "\\.tolvanique\\mods.lock");
    while (flock_waiters(lock_file) < 2 && finished == 0) std::this_thread::yield();
    EXPECT_EQ(finished, 0) << "an install ran without waiting for the lock";
    held->reset();
    runs.clear();
    for (const auto& a : answers) EXPECT_TRUE(a) << a.error();
    auto m = mods::load_manifest(env.host(), kApp);
    ASSERT_EQ(m.size(), 2u);
    for (const char* id : {"local-alpha", "local-beta"}) ASSERT_TRUE(mods::uninstall_mod(env.host(), id));
    EXPECT_EQ(env.read("mods\\shared.rpf"), "original");
    EXPECT_FALSE(env.exists("mods\\Alpha.rpf"));
    EXPECT_FALSE(env.exists("mods\\Beta.rpf"));
}

}  // namespace
