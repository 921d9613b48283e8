/*
 * Exercises the command dispatcher against a temporary machine. It checks which names get routed,
 * and when and on which thread each command class answers. It checks how argument errors and
 * thrown errors become answer texts, and that every request is answered once while drain or
 * destruction waits for outstanding tasks. It also covers how the work gate holds commands that
 * change files, and the start-up journal repair. Most tests build a Dispatcher over a fresh
 * AppContext, with either the real table or a small table of test bodies, and check what arrives
 * through each request's respond callback.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>
#include <future>

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "commands/dispatch_support.hpp"
#include "mods/journal.hpp"
#include "support/temp_root.hpp"

namespace tolv::commands {
namespace {

using test::call;

// A gate that a test opens once; waits are bounded so a fault shows as a
// failed check instead of a hung run.
class Gate {
public:
    // Setting the flag under the mutex before notify_all stops a waiter from missing the opening
    // between checking the flag and going to sleep; opening twice is harmless.
    void open() {
        std::lock_guard lk(mu_);
        open_ = true;
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock lk(mu_);
        // Returns false only if 20 seconds pass with the gate still shut; once opened, any later
        // wait returns true at once because the flag is never cleared.
        return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return open_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

class DispatcherTest : public ::testing::Test {
protected:
    tolv::test::TempRoot root;
    // Initialised after root because of member order, which matters since it reads root.host().
    std::unique_ptr<AppContext> ctx = make_app_context(root.host(), Settings::compiled());
};

// ------------------------------------------------------------ routing

TEST_F(DispatcherTest, NamesThatAreNotCommandsAreLeftToTheCaller) {
    Dispatcher d(*ctx);
    // Each name differs from a real command by case, leading or trailing whitespace, a trailing
    // newline, an extra, changed or missing character, an embedded NUL, foreign syntax or length;
    // none may be routed.
    const std::string names[] = {
        "Detect_fivem",  "DETECT_FIVEM",  "detect_fivem ", " detect_fivem", "detect_fivemx",
        "detect_fivex",  "detect_five",   "",              "a",             "plugin:dialog|open",
        "set_close_to_tray\n", std::string("detect_fivem\0", 13), std::string(40, 'x'),
    };
    for (const auto& name : names) {
        bool answered = false;
        // The request carries arguments and a callback so the checks below can show that a
        // declined request is left exactly as it was for the caller to handle.
        CommandRequest req{name, nlohmann::json{{"k", 1}}, [&](Result<Json>) { answered = true; }};
        EXPECT_FALSE(d.dispatch_command(req)) << name;
        EXPECT_FALSE(answered);
        EXPECT_EQ(req.name, name);  // untouched
        ASSERT_TRUE(req.args.has_value());
        EXPECT_EQ(*req.args, (nlohmann::json{{"k", 1}}));
        EXPECT_TRUE(static_cast<bool>(req.respond));
    }
    // The not-found text embeds the name verbatim, so a trailing space yields two spaces before
    // "not found".
    EXPECT_EQ(command_not_found_text("detect_fivem "), "Command detect_fivem  not found");
    EXPECT_EQ(command_not_found_text("Detect_fivem"), "Command Detect_fivem not found");
}

TEST_F(DispatcherTest, NamesOutsideSixToTwentyTwoBytesAreNeverCommands) {
    std::atomic<int> ran{0};
    auto body = [&](Call&) -> Result<Json> {
        ++ran;
        return Json(nullptr);
    };
    // Lengths 5, 6, 22 and 23 straddle both bounds: only the six- and twenty-two-byte names reach
    // their bodies, so ran ends at 2 even though all four are in the table.
    const std::string five = "abcde", six = "abcdef", t22(22, 'q'), t23(23, 'q');
    Dispatcher d(*ctx, {{five, CommandClass::Sync, body},
                        {six, CommandClass::Sync, body},
                        {t22, CommandClass::Sync, body},
                        {t23, CommandClass::Sync, body}});
    EXPECT_FALSE(call(d, five).dispatched);
    EXPECT_TRUE(call(d, six).dispatched);
    EXPECT_TRUE(call(d, t22).dispatched);
    EXPECT_FALSE(call(d, t23).dispatched);
    EXPECT_EQ(ran.load(), 2);
}

TEST(CommandTable, NamesAreUniqueAndRoutable) {
    auto table = build_command_table();
    std::set<std::string_view> seen;
    for (const auto& row : table) {
        EXPECT_TRUE(seen.insert(row.name).second) << "duplicate " << row.name;
        // Every table row must fit the same length bounds the router enforces, or it could never
        // be dispatched.
        EXPECT_GE(row.name.size(), kMinCommandName) << row.name;
        EXPECT_LE(row.name.size(), kMaxCommandName) << row.name;
        EXPECT_TRUE(static_cast<bool>(row.body)) << row.name;
    }
    struct Want {
        std::string_view name;
        CommandClass cls;
    } rows[] = {
        {"set_close_to_tray", CommandClass::Sync}, {"backup_read", CommandClass::Sync},
        {"backup_write", CommandClass::Sync},      {"detect_fivem", CommandClass::Async},
        {"fivem_dir", CommandClass::Async},        {"detect_gtav", CommandClass::Async},
        {"kill_fivem", CommandClass::Async},       {"open_fivem", CommandClass::Sync},
        {"get_install_dir", CommandClass::Sync},   {"is_fivem_running", CommandClass::Sync},
    };
    // Each listed command must exist and keep its class, since the class decides whether its
    // answer comes on the caller's thread or from a task.
    for (const auto& w : rows) {
        auto it = std::find_if(table.begin(), table.end(), [&](const CommandDef& d) { return d.name == w.name; });
        ASSERT_NE(it, table.end()) << w.name;
        EXPECT_EQ(it->cls, w.cls) << w.name;
    }
}

// ------------------------------------------------------------ sync commands

TEST_F(DispatcherTest, SyncCommandIsAnsweredOnTheCallersThreadBeforeReturn) {
    // A Sync command answers inside dispatch_command on the calling thread, so plain
    // unsynchronised locals are enough here.
    Dispatcher d(*ctx);
    bool answered = false;
    std::thread::id where;
    Result<Json> got = fail("none");
    CommandRequest req{"set_close_to_tray", nlohmann::json{{"enabled", false}}, [&](Result<Json> r) {
                           answered = true;
                           where = std::this_thread::get_id();
                           got = std::move(r);
                       }};
    ASSERT_TRUE(d.dispatch_command(req));
    EXPECT_TRUE(answered);
    EXPECT_EQ(where, std::this_thread::get_id());
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->is_null());
    // The command stores the flag in the context's tray preferences, which the test reads
    // directly.
    EXPECT_FALSE(ctx->tray_prefs.close_to_tray.load());
}

TEST_F(DispatcherTest, CloseToTrayKeepsTheLastValueSent) {
    Dispatcher d(*ctx);
    // The preference starts true, so the final true proves the second call wrote it rather than
    // left it alone; its extra key is ignored.
    EXPECT_TRUE(ctx->tray_prefs.close_to_tray.load());  // true at start
    ASSERT_TRUE(call(d, "set_close_to_tray", nlohmann::json{{"enabled", false}}).value);
    ASSERT_TRUE(call(d, "set_close_to_tray", nlohmann::json{{"enabled", true}, {"extra", "ignored"}}).value);
    EXPECT_TRUE(ctx->tray_prefs.close_to_tray.load());
}

TEST_F(DispatcherTest, InvalidArgumentTexts) {
    Dispatcher d(*ctx);
    auto repeat = [](std::string_view s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // Set to false first so that any failed read which wrote true anyway would show at the end.
    ctx->tray_prefs.close_to_tray.store(false);
    // Long values are quoted only up to a 64-byte budget. For the second long case, "a" is one
    // byte and each "é" is two, giving 1+100 = 101 bytes; "a" plus 31 "é" is 63 bytes, and a 32nd
    // would reach 65, so the cut falls there.
    struct Case {
        const char* name;
        // std::nullopt stands for a bytes payload rather than JSON, which gets its own error text.
        std::optional<nlohmann::json> args;
        std::string error;
    } cases[] = {
        {"set_close_to_tray", nlohmann::json{{"enabled", "0"}},
         "invalid args `enabled` for command `set_close_to_tray`: invalid type: string \"0\", expected a boolean"},
        {"set_close_to_tray", nlohmann::json{{"enabled", nullptr}},
         "invalid args `enabled` for command `set_close_to_tray`: invalid type: null, expected a boolean"},
        {"set_close_to_tray", nlohmann::json::object(),
         "invalid args `enabled` for command `set_close_to_tray`: command set_close_to_tray missing required key "
         "enabled"},
        {"set_close_to_tray", nlohmann::json::array({true}),
         "invalid args `enabled` for command `set_close_to_tray`: command set_close_to_tray missing required key "
         "enabled"},
        {"set_close_to_tray", std::nullopt,
         "invalid args `enabled` for command `set_close_to_tray`: command set_close_to_tray expected a value for key "
         "enabled but the IPC call used a bytes payload"},
        {"backup_write", nlohmann::json{{"path", "C:\\cfg.json"}},
         "invalid args `contents` for command `backup_write`: command backup_write missing required key contents"},
        {"backup_write", nlohmann::json{{"contents", "x"}, {"path", 5}},
         "invalid args `path` for command `backup_write`: invalid type: integer `5`, expected a string"},
        // A long value is quoted only as far as a short prefix, cut between characters.
        {"set_close_to_tray", nlohmann::json{{"enabled", std::string(1'000'000, 'x')}},
         "invalid args `enabled` for command `set_close_to_tray`: invalid type: string \"" + std::string(64, 'x') +
             "\"… (1000000 bytes), expected a boolean"},
        {"set_close_to_tray", nlohmann::json{{"enabled", "a" + repeat("é", 50)}},
         "invalid args `enabled` for command `set_close_to_tray`: invalid type: string \"a" + repeat("é", 31) +
             "\"… (101 bytes), expected a boolean"},
    };
    for (const auto& c : cases) {
        auto a = call(d, c.name, c.args);
        ASSERT_TRUE(a.dispatched);
        ASSERT_FALSE(a.value) << c.name;
        EXPECT_EQ(a.value.error(), c.error);
    }
    EXPECT_FALSE(ctx->tray_prefs.close_to_tray.load());  // unchanged by every failed read
    // The path-only backup_write failed on its missing key, so no file was created.
    EXPECT_FALSE(root.exists("C:\\cfg.json"));
}

// ------------------------------------------------------------ async commands

TEST_F(DispatcherTest, AsyncArgumentErrorArrivesFromItsTaskAfterReturn) {
    // Set only after dispatch_command comes back, so the callback sees it true only when the
    // answer is given later from a task.
    std::atomic<bool> returned{false};
    Gate dispatch_returned;
    Dispatcher d(*ctx, {{"async_port", CommandClass::Async, [](Call& c) -> Result<Json> {
                             // Port 70000 is above 65535, so the read fails and the body answers
                             // with that error text.
                             auto p = c.args.port("port");
                             if (!p) return fail(p.error());
                             return Json(*p);
                         }}});
    std::promise<std::pair<Result<Json>, bool>> got;
    CommandRequest req{"async_port", nlohmann::json{{"port", 70000}}, [&](Result<Json> r) {
                           // An answer given inside dispatch_command would never see the gate open.
                           bool after = dispatch_returned.wait() && returned.load();
                           got.set_value({std::move(r), after});
                       }};
    ASSERT_TRUE(d.dispatch_command(req));
    returned = true;
    dispatch_returned.open();
    auto [value, after] = got.get_future().get();
    EXPECT_TRUE(after);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error(), "invalid args `port` for command `async_port`: invalid value: integer `70000`, expected u16");
    // drain waits for the task before the dispatcher and the gates on this stack are destroyed.
    d.drain();
}

TEST_F(DispatcherTest, BlockingPartThatThrowsAnswersTheFallback) {
    std::thread::id task_thread, pool_thread;
    Dispatcher d(*ctx, {
                           {"pool_fallback", CommandClass::AsyncPool,
                            [&](Call& c) -> Result<Json> {
                                task_thread = std::this_thread::get_id();
                                // blocking runs the lambda on a separate pool thread and turns a
                                // throw into a failed result instead of letting it escape the
                                // body.
                                auto size = c.blocking([&]() -> std::uint64_t {
                                    pool_thread = std::this_thread::get_id();
                                    throw std::runtime_error("disk went away");
                                });
                                // This body maps the failure to 0, so the command still answers a
                                // success.
                                return Json(size ? *size : 0);  // neutral answer
                            }},
                           {"pool_error", CommandClass::AsyncPool,
                            [](Call& c) -> Result<Json> {
                                auto r = c.blocking([]() -> int { throw std::runtime_error("boom"); });
                                if (!r) return fail(r.error());
                                return Json(*r);
                            }},
                           {"pool_void", CommandClass::AsyncPool,
                            [](Call& c) -> Result<Json> {
                                auto r = c.blocking([] { throw 42; });
                                if (!r) return fail(r.error());
                                return Json(nullptr);
                            }},
                           {"pool_value", CommandClass::AsyncPool,
                            [](Call& c) -> Result<Json> {
                                auto r = c.blocking([] { return std::string("fine"); });
                                if (!r) return fail(r.error());
                                return Json(*r);
                            }},
                       });
    auto fallback = call(d, "pool_fallback");
    ASSERT_TRUE(fallback.value);
    EXPECT_EQ(*fallback.value, Json(0));
    // AsyncPool bodies run on a task thread other than the caller's, and their blocking part runs
    // on yet another thread.
    EXPECT_NE(task_thread, std::this_thread::get_id());
    EXPECT_NE(pool_thread, task_thread);

    auto error = call(d, "pool_error");
    ASSERT_FALSE(error.value);
    EXPECT_EQ(error.value.error(), "blocking task failed: boom");

    // A std::exception adds its what() after a colon; a thrown int has no message, so the text
    // stops at the prefix.
    auto unknown = call(d, "pool_void");
    ASSERT_FALSE(unknown.value);
    EXPECT_EQ(unknown.value.error(), "blocking task failed");

    auto fine = call(d, "pool_value");
    ASSERT_TRUE(fine.value);
    EXPECT_EQ(*fine.value, Json("fine"));
}

TEST_F(DispatcherTest, BodyThatThrowsIsStillAnsweredOnce) {
    std::atomic<int> answers{0};
    Dispatcher d(*ctx, {{"throws_sync", CommandClass::Sync,
                         [](Call&) -> Result<Json> { throw std::logic_error("bad state"); }},
                        {"throws_async", CommandClass::Async,
                         [](Call&) -> Result<Json> { throw std::logic_error("bad state"); }}});
    // A body that throws instead of returning still produces exactly one failed answer naming the
    // command, for both Sync and Async.
    for (const char* name : {"throws_sync", "throws_async"}) {
        auto a = call(d, name);
        ASSERT_FALSE(a.value);
        EXPECT_EQ(a.value.error(), std::string("command ") + name + " failed: bad state");
    }
}

TEST_F(DispatcherTest, EveryRequestIsAnsweredExactlyOnceAndDrainWaitsForAll) {
    constexpr int kRequests = 300;
    Dispatcher d(*ctx, {
                           {"pool_ok", CommandClass::AsyncPool,
                            [](Call& c) -> Result<Json> {
                                auto r = c.blocking([] { return 1; });
                                return Json(r ? *r : 0);
                            }},
                           {"pool_throws", CommandClass::AsyncPool,
                            [](Call& c) -> Result<Json> {
                                auto r = c.blocking([]() -> int { throw std::runtime_error("x"); });
                                if (!r) return fail(r.error());
                                return Json(*r);
                            }},
                           {"bad_args", CommandClass::Async,
                            [](Call& c) -> Result<Json> {
                                auto v = c.args.text("missing");
                                if (!v) return fail(v.error());
                                return Json(*v);
                            }},
                       });
    // One counter per request, captured by index, so a doubled or missing answer shows at its own
    // i.
    std::vector<std::atomic<int>> counts(kRequests);
    std::atomic<int> total{0};
    const char* names[] = {"pool_ok", "pool_throws", "bad_args"};
    // Names cycle through a success, a throwing blocking part and a missing argument, 100 requests
    // of each.
    for (int i = 0; i < kRequests; ++i) {
        CommandRequest req{names[i % 3], nlohmann::json::object(), [&, i](Result<Json>) {
                               ++counts[i];
                               ++total;
                           }};
        ASSERT_TRUE(d.dispatch_command(req));
    }
    // drain must return only after every callback has run; the totals are read right after it with
    // no further waiting.
    d.drain();
    EXPECT_EQ(total.load(), kRequests);
    for (int i = 0; i < kRequests; ++i) EXPECT_EQ(counts[i].load(), 1) << i;
}

TEST_F(DispatcherTest, WaitingOnTheBlockingPoolHoldsNoWorker) {
    // More tasks than worker threads, each waiting in its blocking part until
    // all of them are there. Tasks that kept their worker while waiting would
    // leave the last ones queued and the gate closed.
    const int n = static_cast<int>(std::max(4u, std::thread::hardware_concurrency())) * 3 + 2;
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    Dispatcher d(*ctx, {{"rendezvous", CommandClass::AsyncPool, [&](Call& c) -> Result<Json> {
                             auto r = c.blocking([&] {
                                 std::unique_lock lk(mu);
                                 ++arrived;
                                 cv.notify_all();
                                 // Each arrival wakes the others; wait_for gives false after 20
                                 // seconds if not all n arrive, and that false answer is left out
                                 // of met.
                                 return cv.wait_for(lk, std::chrono::seconds(20), [&] { return arrived >= n; });
                             });
                             return Json(r && *r);
                         }}});
    std::atomic<int> met{0}, answered{0};
    for (int i = 0; i < n; ++i) {
        CommandRequest req{"rendezvous", nlohmann::json::object(), [&](Result<Json> r) {
                               if (r && *r == Json(true)) ++met;
                               ++answered;
                           }};
        ASSERT_TRUE(d.dispatch_command(req));
    }
    d.drain();
    EXPECT_EQ(answered.load(), n);
    EXPECT_EQ(met.load(), n);
}

TEST_F(DispatcherTest, DestructionWaitsForRunningTasks) {
    Gate started;
    std::atomic<bool> answered{false};
    {
        Dispatcher d(*ctx, {{"slow_task", CommandClass::AsyncPool, [&](Call& c) -> Result<Json> {
                                 started.open();
                                 auto r = c.blocking([] {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                     return 7;
                                 });
                                 return Json(r ? *r : 0);
                             }}});
        CommandRequest req{"slow_task", nlohmann::json::object(), [&](Result<Json> r) { answered = r && *r == Json(7); }};
        ASSERT_TRUE(d.dispatch_command(req));
        // Waits until the body is running, so leaving the scope destroys the dispatcher mid-task
        // rather than before the task starts.
        ASSERT_TRUE(started.wait());
    }
    // The callback ran before the destructor returned, so answered is already set here.
    EXPECT_TRUE(answered.load());
}

TEST_F(DispatcherTest, BlockingPartWithoutADispatcherRunsOnAThreadOfItsOwn) {
    Args args("direct", nlohmann::json::object());
    // A Call built directly, with no dispatcher behind it, still runs blocking parts off the
    // calling thread and reports throws the same way.
    Call c(*ctx, args);
    auto me = std::this_thread::get_id();
    auto r = c.blocking([&] { return std::this_thread::get_id() != me; });
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
    auto e = c.blocking([]() -> int { throw std::runtime_error("gone"); });
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "blocking task failed: gone");
}

// ------------------------------------------------------------ the work gate

// An update closes the gate before its installer runs: it waits for the work
// that changes the player's files (queued or running), refuses more of it
// with the page's busy text meanwhile, and lets other commands run.
TEST_F(DispatcherTest, ClosingTheWorkGateWaitsForChangingWorkAndRefusesMore) {
    Gate started, release, waiting;
    std::atomic<int> changed{0};
    std::mutex order_mu;
    std::vector<std::string> order;
    auto note = [&](std::string what) {
        std::lock_guard lk(order_mu);
        order.push_back(std::move(what));
    };
    // Effect::ChangesFiles marks the rows the work gate holds; a_reading is given no effect and is
    // not held.
    Dispatcher d(*ctx, {{"held_change", CommandClass::AsyncPool,
                         [&](Call& c) -> Result<Json> {
                             started.open();
                             // Holds its task until release opens, keeping one changing command in
                             // flight while the gate closes.
                             auto r = c.blocking([&] { return release.wait(); });
                             ++changed;
                             return Json(r && *r);
                         },
                         Effect::ChangesFiles},
                        {"sync_change", CommandClass::Sync,
                         [&](Call&) -> Result<Json> {
                             ++changed;
                             return Json(true);
                         },
                         Effect::ChangesFiles},
                        {"a_reading", CommandClass::Async, [](Call&) -> Result<Json> { return Json("read"); }}});
    std::promise<Result<Json>> held;
    CommandRequest req{"held_change", nlohmann::json::object(), [&](Result<Json> r) {
                           note("held answered");
                           held.set_value(std::move(r));
                       }};
    ASSERT_TRUE(d.dispatch_command(req));
    ASSERT_TRUE(started.wait());
    // Opens release on any exit, a failed ASSERT included, so the held task can finish and the
    // dispatcher's destruction does not wait on it for ever.
    struct Released {
        Gate& gate;
        ~Released() { gate.open(); }
    } released_at_the_end{release};

    std::jthread update([&] {
        // close calls its callback only when changing work is outstanding, then returns once that
        // work has answered.
        ctx->work_gate.close([&] {
            note("update waits");
            waiting.open();
        });
        note("update goes on");
    });
    ASSERT_TRUE(waiting.wait());
    // Closed: the changing commands are refused at once, the others run.
    for (const char* name : {"held_change", "sync_change"}) {
        auto refused = call(d, name);
        ASSERT_FALSE(refused.value) << name;
        // Refused changing commands answer the page's busy text without running their bodies, so
        // changed stays 0.
        EXPECT_EQ(refused.value.error(), "Ya hay una operación en curso. Espera a que termine.");
    }
    EXPECT_EQ(changed.load(), 0);
    auto read = call(d, "a_reading");
    ASSERT_TRUE(read.value);
    EXPECT_EQ(*read.value, Json("read"));

    release.open();
    update.join();
    auto answer = held.get_future().get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, Json(true));
    // This order shows close returned only after the held command had answered.
    EXPECT_EQ(order, (std::vector<std::string>{"update waits", "held answered", "update goes on"}));

    // Nothing to wait for now; reopened (the install failed), work runs again.
    bool waited = false;
    // With nothing in flight, close returns at once without calling its callback; the gate stays
    // closed until reopen.
    ctx->work_gate.close([&] { waited = true; });
    EXPECT_FALSE(waited);
    ctx->work_gate.reopen();
    EXPECT_EQ(*call(d, "sync_change").value, Json(true));
    // Two: the held command and this one, since both refused calls never ran.
    EXPECT_EQ(changed.load(), 2);
}

// The commands that change the player's files are the ones the gate holds.
TEST(CommandTable, CommandsThatChangeThePlayersFilesPassTheWorkGate) {
    std::set<std::string_view> changing;
    for (const auto& row : build_command_table())
        if (row.effect == Effect::ChangesFiles) changing.insert(row.name);
    // The set must match exactly, so adding or removing a ChangesFiles row in the real table means
    // changing this list too.
    EXPECT_EQ(changing, (std::set<std::string_view>{"install_mod", "uninstall_mod", "analyze_local_mod",
                                                    "install_local_mod", "clean_cache", "repair_fivem",
                                                    "apply_graphics_preset", "apply_graphics_custom",
                                                    "restore_graphics", "enable_game_mode", "disable_game_mode"}));
}

// ------------------------------------------------------------ game rows

TEST_F(DispatcherTest, GameCommandsAnswerThroughTheDispatcher) {
    Dispatcher d(*ctx);
    auto status = call(d, "detect_fivem");
    ASSERT_TRUE(status.value);
    // On the empty machine nothing is installed, so path and via are null.
    EXPECT_EQ(status.value->dump(), R"({"installed":false,"path":null,"via":null})");
    // This detection command answers from a task thread, while the running check below, a Sync
    // row, answers on the caller's own.
    EXPECT_NE(status.thread, std::this_thread::get_id());

    auto dir = call(d, "fivem_dir", nlohmann::json{{"ignored", 1}});
    ASSERT_TRUE(dir.value);
    EXPECT_TRUE(dir.value->is_null());

    // Writing this ini under the app folder is enough for the directory lookup to report that
    // folder.
    root.write("C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app\\CitizenFX.ini", "");
    dir = call(d, "fivem_dir");
    ASSERT_TRUE(dir.value);
    EXPECT_EQ(*dir.value, Json("C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app"));

    auto gta = call(d, "detect_gtav");
    ASSERT_TRUE(gta.value);
    EXPECT_EQ(gta.value->dump(), "[]");

    auto running = call(d, "is_fivem_running");
    ASSERT_TRUE(running.value);
    EXPECT_EQ(*running.value, Json(false));
    EXPECT_EQ(running.thread, std::this_thread::get_id());
    // The emulated tasklist now prints a matching process line, so the running check turns true.
    root.logging_tool("tasklist", "\"FiveM.exe\",\"1\"\r\n");
    EXPECT_EQ(*call(d, "is_fivem_running").value, Json(true));

    auto kill = call(d, "kill_fivem");
    ASSERT_FALSE(kill.value);
    // With no taskkill tool set up, the run fails with the not-found OS error, and its text is
    // answered as it is.
    EXPECT_EQ(kill.value.error(), host::os_error(ENOENT).text());
    root.logging_tool("taskkill", "", 0);
    EXPECT_EQ(*call(d, "kill_fivem").value, Json("Procesos de FiveM cerrados. Ya puedes abrirlo limpio."));

    auto open = call(d, "open_fivem", std::nullopt);  // no arguments to read, so a bytes payload is fine
    ASSERT_FALSE(open.value);
    EXPECT_EQ(open.value.error(), "No encontramos tu FiveM.exe. Instálalo desde la pestaña «Instalar FiveM».");

    auto install = call(d, "get_install_dir");
    ASSERT_TRUE(install.value);
    // The install directory is the parent of the app folder found above.
    EXPECT_EQ(*install.value, Json("C:\\Users\\player\\AppData\\Local\\FiveM"));
}

// At start-up the launcher puts right what a mod command killed half way
// left, before any command asks: here an install that never reached its
// record is rolled back.
TEST_F(DispatcherTest, StartUpRollsBackAnInterruptedInstall) {
    const std::string app = "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app";
    root.write(app + "\\mods\\pack.rpf", "mod");
    root.write(app + "\\mods\\added.rpf", "mod");
    root.write(app + "\\.tolvanique\\backups\\pack\\mods\\pack.rpf", "original");
    // The step flagged true has a saved original under backups and is restored; the one flagged
    // false is deleted.
    ASSERT_TRUE(mods::write_journal(root.host(), app,
                                    mods::InstallJournal{"pack", "mods", {{"mods\\pack.rpf", true}, {"mods\\added.rpf", false}}, {}}));
    Dispatcher d(*ctx);
    // start_up_work queues the repair, and drain waits for it to finish before the file checks.
    d.start_up_work();
    d.drain();
    EXPECT_EQ(root.read(app + "\\mods\\pack.rpf"), "original");
    EXPECT_FALSE(root.exists(app + "\\mods\\added.rpf"));
    EXPECT_FALSE(root.exists(app + "\\.tolvanique\\journal.json"));
    // A finished rollback also deletes the journal and that install's backup folder.
    EXPECT_FALSE(root.exists(app + "\\.tolvanique\\backups\\pack"));
}

// A damaged journal (here a removal whose manifest nests 100000 deep) does
// not stop the start-up: it is set aside whole, and commands answer.
TEST_F(DispatcherTest, StartUpSetsADamagedJournalAside) {
    const std::string app = "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app";
    // The manifest nests 100000 arrays deep while the rest of the journal is well formed.
    const std::string journal =
        R"({"op":"remove","id":"x","dest":"mods","keep_backups":false,"steps":[],"manifest":{"mods":)" +
        std::string(100000, '[') + std::string(100000, ']') + "}}";
    root.write(app + "\\.tolvanique\\journal.json", journal);
    Dispatcher d(*ctx);
    d.start_up_work();
    d.drain();
    EXPECT_FALSE(root.exists(app + "\\.tolvanique\\journal.json"));
    // The damaged journal is moved aside under a name starting "journal.damaged-", and its bytes
    // must match the original exactly.
    const auto aside = root.files_starting(app + "\\.tolvanique", "journal.damaged-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside.begin()->second == journal);
    // Commands still answer afterwards, and with no journal applied the installed list is empty.
    EXPECT_EQ(*call(d, "installed_mods").value, Json::array());
}

}  // namespace
}  // namespace tolv::commands
