/*
 * Turns each page request into exactly one answer. Dispatcher::dispatch_command looks the name up
 * in the command table and passes rows that change files through the work gate. It then runs the
 * body on the calling thread (Sync rows) or as a Task on the workers pool. A body reads its JSON
 * arguments through Args, which checks types and builds the shell's error texts, and hands slow
 * work to Call::run_blocking, which runs it on the blocking pool and waits. in_flight counts every
 * queued or running task, including the start-up job; drain() waits for it to reach zero, and the
 * destructor drains before freeing Impl.
 */
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "commands/command_table.hpp"
#include "commands/thread_pool.hpp"
#include "mods/journal.hpp"

namespace tolv::commands {
namespace {

using nlohmann::json;

// Of a string in the wrong place, the argument error quotes this many bytes.
constexpr std::size_t kQuotedPrefix = 64;

// How the JSON reader names a value it did not expect.
std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
            return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned:
            return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case json::value_t::number_float:
            return "floating point `" + v.dump() + "`";
        case json::value_t::string: {
            // Quoted up to a short prefix: the text may be anything the page sent.
            const std::string& text = v.get_ref<const std::string&>();
            // The replace handler swaps invalid UTF-8 for U+FFFD, so the error text stays valid
            // even for bad input.
            if (text.size() <= kQuotedPrefix) return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
            // The cut backs off over continuation bytes (10xxxxxx), so the prefix never splits a
            // character. For example, with a three-byte character at bytes 63 to 65, text[64] is a
            // continuation byte, cut stops at 63, and 63 bytes are quoted.
            std::size_t cut = kQuotedPrefix;
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
            // A 200-byte string shows its first 64 bytes followed by "… (200 bytes)".
            return "string " + json(text.substr(0, cut)).dump(-1, ' ', false, json::error_handler_t::replace) +
                   "… (" + std::to_string(text.size()) + " bytes)";
        }
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        case json::value_t::binary:
            return "byte array";
        // A discarded value falls through to "unknown value".
        case json::value_t::discarded:
            break;
    }
    return "unknown value";
}

std::string invalid_type(const json& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// The exception is rethrown only to read its what() text. A throw that is not a std::exception
// gets the bare text.
std::string describe_failure(std::exception_ptr ep) {
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        return std::string("blocking task failed: ") + e.what();
    } catch (...) {
    }
    return "blocking task failed";
}

// Reads a port from a present value; `reason` gets the reader's text on failure.
std::optional<std::uint16_t> read_port(const json& v, std::string& reason) {
    // The reader checks both integer kinds because a non-negative number may be stored as either.
    // For example, 80 passes, -1 and 70000 give "invalid value", and 80.0 or "80" give "invalid
    // type".
    constexpr std::uint64_t max = std::numeric_limits<std::uint16_t>::max();
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n <= max) return static_cast<std::uint16_t>(n);
        reason = "invalid value: " + describe(v) + ", expected u16";
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint16_t>(n);
        reason = "invalid value: " + describe(v) + ", expected u16";
        return std::nullopt;
    }
    reason = invalid_type(v, "u16");
    return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------- Args

Args::Args(std::string_view command, std::optional<nlohmann::json> args)
    : command_(command), args_(std::move(args)) {}

// For example: invalid args `port` for command `ping_server`: invalid type: string "x", expected
// u16.
std::string Args::invalid(std::string_view key, std::string_view reason) const {
    std::string out = "invalid args `";
    out.append(key).append("` for command `").append(command_).append("`: ").append(reason);
    return out;
}

// Args built without JSON (a bytes payload) fail for every key. Arguments that are not an object,
// or an object without the key, give nullptr (absent) rather than an error, so optional readers
// accept them and required() reports the missing key.
Result<const json*> Args::lookup(std::string_view key) const {
    if (!args_) {
        return fail(invalid(key, "command " + command_ + " expected a value for key " + std::string(key) +
                                     " but the IPC call used a bytes payload"));
    }
    if (!args_->is_object()) return nullptr;
    auto it = args_->find(key);
    if (it == args_->end()) return nullptr;
    return &*it;
}

// Turns "absent" from lookup into the missing-key error; a present null still passes through to
// the type check.
Result<const json*> Args::required(std::string_view key) const {
    auto v = lookup(key);
    if (!v) return v;
    if (!*v) return fail(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
    return v;
}

Result<std::string> Args::text(std::string_view key) const {
    auto v = required(key);
    if (!v) return fail(v.error());
    if (!(*v)->is_string()) return fail(invalid(key, invalid_type(**v, "a string")));
    return (*v)->get<std::string>();
}

// Absent and null both give an empty optional, so the page may leave out the key or send null.
Result<std::optional<std::string>> Args::opt_text(std::string_view key) const {
    auto v = lookup(key);
    if (!v) return fail(v.error());
    if (!*v || (*v)->is_null()) return std::optional<std::string>{};
    if (!(*v)->is_string()) return fail(invalid(key, invalid_type(**v, "a string")));
    return std::optional<std::string>((*v)->get<std::string>());
}

Result<bool> Args::boolean(std::string_view key) const {
    auto v = required(key);
    if (!v) return fail(v.error());
    if (!(*v)->is_boolean()) return fail(invalid(key, invalid_type(**v, "a boolean")));
    return (*v)->get<bool>();
}

// Unlike opt_port, an absent key is an error, while null reaches read_port and is an invalid type.
Result<std::uint16_t> Args::port(std::string_view key) const {
    auto v = required(key);
    if (!v) return fail(v.error());
    std::string reason;
    auto p = read_port(**v, reason);
    if (!p) return fail(invalid(key, reason));
    return *p;
}

Result<std::optional<std::uint16_t>> Args::opt_port(std::string_view key) const {
    auto v = lookup(key);
    if (!v) return fail(v.error());
    if (!*v || (*v)->is_null()) return std::optional<std::uint16_t>{};
    std::string reason;
    auto p = read_port(**v, reason);
    if (!p) return fail(invalid(key, reason));
    return std::optional<std::uint16_t>(*p);
}

// The first element that is not a string fails the whole list; an empty array gives an empty
// vector.
Result<std::vector<std::string>> Args::text_list(std::string_view key) const {
    auto v = required(key);
    if (!v) return fail(v.error());
    if (!(*v)->is_array()) return fail(invalid(key, invalid_type(**v, "a sequence")));
    std::vector<std::string> out;
    out.reserve((*v)->size());
    for (const auto& e : **v) {
        if (!e.is_string()) return fail(invalid(key, invalid_type(e, "a string")));
        out.push_back(e.get<std::string>());
    }
    return out;
}

// The result is ordered by key through std::map, whatever order the page sent.
Result<std::map<std::string, std::string>> Args::text_map(std::string_view key) const {
    auto v = required(key);
    if (!v) return fail(v.error());
    if (!(*v)->is_object()) return fail(invalid(key, invalid_type(**v, "a map")));
    std::map<std::string, std::string> out;
    for (auto it = (*v)->begin(); it != (*v)->end(); ++it) {
        if (!it.value().is_string()) return fail(invalid(key, invalid_type(it.value(), "a string")));
        out.emplace(it.key(), it.value().get<std::string>());
    }
    return out;
}

// Only the listed members are read and any other keys are ignored. The first missing or non-string
// member, in list order, is the one reported.
Result<std::map<std::string, std::string>> Args::string_record(std::string_view key,
                                                               std::initializer_list<std::string_view> members) const {
    auto v = required(key);
    if (!v) return fail(v.error());
    if (!(*v)->is_object()) return fail(invalid(key, invalid_type(**v, "a map")));
    std::map<std::string, std::string> out;
    for (auto m : members) {
        auto it = (*v)->find(m);
        if (it == (*v)->end()) return fail(invalid(key, "missing field `" + std::string(m) + "`"));
        if (!it->is_string()) return fail(invalid(key, invalid_type(*it, "a string")));
        out.emplace(std::string(m), it->get<std::string>());
    }
    return out;
}

// ---------------------------------------------------------------------- Call

std::optional<std::string> Call::run_blocking(std::function<void()> job) {
    // `failure` is captured by reference; this is valid because this thread does not return until
    // the job has run.
    std::exception_ptr failure;
    auto guarded = [&] {
        try {
            job();
        } catch (...) {
            failure = std::current_exception();
        }
    };
    // Without a pool, a new thread runs the job and is joined at once, so the job still runs off
    // the calling thread.
    if (!pool_) {
        std::thread t(guarded);
        t.join();
    } else {
        struct Done {
            std::mutex mu;
            std::condition_variable cv;
            bool done = false;
        };
        // Done is shared with the job, so its mutex stays alive while the job finishes notifying,
        // even after the waiter has woken and returned.
        auto done = std::make_shared<Done>();
        try {
            pool_->submit([done, &guarded] {
                guarded();
                std::lock_guard lk(done->mu);
                done->done = true;
                done->cv.notify_all();
            });
        } catch (...) {
            // The pool could not take the job: the blocking part failed, and
            // the body answers its fallback like for any other failure.
            return describe_failure(std::current_exception());
        }
        // This thread only waits now; its own pool may run other tasks meanwhile.
        detail::ThreadPool::Park park;
        std::unique_lock lk(done->mu);
        // The predicate covers both spurious wakeups and a job that finished before the wait
        // began.
        done->cv.wait(lk, [&] { return done->done; });
    }
    // Returns the failure text, or nullopt when the job ran without throwing.
    if (failure) return describe_failure(failure);
    return std::nullopt;
}

// ---------------------------------------------------------------- Dispatcher

std::string command_not_found_text(std::string_view name) {
    // For example, "Command foo not found".
    std::string out = "Command ";
    out.append(name).append(" not found");
    return out;
}

// The order of these groups is the table's order. Because emplace keeps the first entry, a name
// defined twice resolves to the row from the earlier group.
CommandTable build_command_table() {
    CommandTable t;
    add_game_commands(t);
    add_shell_commands(t);
    add_repair_commands(t);
    add_mod_commands(t);
    add_tuning_commands(t);
    add_account_commands(t);
    return t;
}

namespace {

// Runs one body, turning anything it throws into an error answer.
Result<Json> run_body(const CommandDef& def, const std::string& name, std::optional<nlohmann::json> args,
                      AppContext& ctx, detail::ThreadPool* pool) {
    // Args and Call are built inside the try, so anything they throw also becomes an error answer.
    // For example: "command scan_cache failed: <what()>".
    try {
        Args a(name, std::move(args));
        Call call(ctx, a, pool);
        return def.body(call);
    } catch (const std::exception& e) {
        return fail("command " + name + " failed: " + e.what());
    } catch (...) {
        return fail("command " + name + " failed");
    }
}

// An empty responder is skipped, and an exception thrown by the responder is swallowed, so no
// answer ever escapes as a throw.
void answer(const std::function<void(Result<Json>)>& respond, Result<Json> r) {
    if (!respond) return;
    try {
        respond(std::move(r));
    } catch (...) {
        // The channel's own failure; the request counts as answered.
    }
}

// hardware_concurrency() may return 0; the maximum with 4 keeps at least four workers.
unsigned worker_count() { return std::max(4u, std::thread::hardware_concurrency()); }

}  // namespace

struct Dispatcher::Impl {
    Impl(AppContext& c, CommandTable rows)
        : ctx(c),
          table(std::move(rows)),
          blocking(512, std::chrono::seconds(10)),
          workers(worker_count(), std::chrono::seconds(10)) {
        // The keys are string_views into the names stored in `table`, so the table must not be
        // changed after this point.
        for (const auto& def : table) by_name.emplace(def.name, &def);
    }

    const CommandDef* find(std::string_view name) const {
        // Names whose length is outside the kMinCommandName to kMaxCommandName range are refused
        // before any hash lookup.
        if (name.size() < kMinCommandName || name.size() > kMaxCommandName) return nullptr;
        auto it = by_name.find(name);
        return it == by_name.end() ? nullptr : it->second;
    }

    // in_flight changes only under mu, and idle is signalled only when the count falls back to
    // zero.
    void task_started() {
        std::lock_guard lk(mu);
        ++in_flight;
    }
    void task_ended() {
        std::lock_guard lk(mu);
        if (--in_flight == 0) idle.notify_all();
    }

    AppContext& ctx;
    CommandTable table;
    std::unordered_map<std::string_view, const CommandDef*> by_name;
    std::mutex mu;
    std::condition_variable idle;
    std::size_t in_flight = 0;
    // Declared last so the workers stop first, while the blocking pool they
    // may wait on still runs.
    detail::ThreadPool blocking;
    detail::ThreadPool workers;
};

namespace {

// One async request in flight. Whatever happens to the task, the request is
// answered exactly once.
struct Task {
    CommandRequest req;
    const CommandDef* def = nullptr;
    bool answered = false;

    // `answered` is set before the responder runs, so the destructor never sends a second answer
    // even if the responder throws.
    void finish(Result<Json> r) {
        answered = true;
        answer(req.respond, std::move(r));
    }
    // Covers a task dropped without finishing, such as a job destroyed before it ran: the page
    // still gets an error.
    ~Task() {
        if (!answered) answer(req.respond, fail("task for command " + req.name + " ended without an answer"));
    }
};

}  // namespace

Dispatcher::Dispatcher(AppContext& ctx) : impl_(new Impl(ctx, build_command_table())) {}

Dispatcher::Dispatcher(AppContext& ctx, std::vector<CommandDef> table) : impl_(new Impl(ctx, std::move(table))) {}

// Draining first ensures no job still uses impl_ after it is deleted.
Dispatcher::~Dispatcher() {
    drain();
    delete impl_;
}

// Returns false only for an unknown name; every other path answers and returns true.
bool Dispatcher::dispatch_command(CommandRequest& req) {
    const CommandDef* def = impl_->find(req.name);
    if (!def) return false;

    // Work that changes the player's files counts as inside the gate from
    // here, queued or running, until it has answered.
    WorkGate* gate = def->effect == Effect::ChangesFiles ? &impl_->ctx.work_gate : nullptr;
    // A busy gate answers kWorkBusyText right away and still counts as handled.
    if (gate && !gate->enter()) {
        answer(req.respond, fail(kWorkBusyText));
        return true;
    }

    // A Sync body runs on this thread, using the blocking pool for any blocking part, and leaves
    // the gate only after it has answered.
    if (def->cls == CommandClass::Sync) {
        auto result = run_body(*def, req.name, std::move(req.args), impl_->ctx, &impl_->blocking);
        answer(req.respond, std::move(result));
        if (gate) gate->leave();
        return true;
    }

    auto task = std::make_shared<Task>();
    task->req = std::move(req);
    task->def = def;
    Impl* impl = impl_;
    // The count rises before submit, so a drain() that starts now waits for this task.
    impl->task_started();
    try {
        impl->workers.submit([task, impl, gate] {
            struct Ended {
                Impl* impl;
                WorkGate* gate;
                ~Ended() {
                    if (gate) gate->leave();
                    impl->task_ended();
                }
            } ended{impl, gate};
            auto result = run_body(*task->def, task->req.name, std::move(task->req.args), impl->ctx, &impl->blocking);
            task->finish(std::move(result));
        });
    } catch (...) {
        // The pool could not take the task (no thread could be started).
        if (gate) gate->leave();
        // The count is undone before finish, and the task still answers once with the start
        // failure.
        impl->task_ended();
        task->finish(fail("task for command " + task->req.name + " could not be started"));
    }
    return true;
}

void Dispatcher::start_up_work() {
    Impl* impl = impl_;
    // The start-up job is counted like a task, so drain() and the destructor wait for it.
    impl->task_started();
    try {
        impl->blocking.submit([impl] {
            struct Ended {
                Impl* impl;
                ~Ended() { impl->task_ended(); }
            } ended{impl};
            try {
                mods::finish_interrupted_at_start(impl->ctx.host);
            } catch (...) {
                // Left for the next mod command, which tries again.
            }
        });
    } catch (...) {
        // The pool refused the job, so nothing runs and the count is restored.
        impl->task_ended();
    }
}

// A command that calls this would wait forever, because its own task is still counted in
// in_flight.
void Dispatcher::drain() {
    std::unique_lock lk(impl_->mu);
    impl_->idle.wait(lk, [&] { return impl_->in_flight == 0; });
}

}  // namespace tolv::commands
