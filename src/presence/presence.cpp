/*
 * Speaks Discord's local IPC protocol for rich presence: each frame is an 8-byte little-endian
 * header followed by a compact JSON payload. PresenceState guards a mutex, a poisoned flag, an
 * optional Client and the presence start time. set_presence creates and connects a Client when
 * none is stored, then sends SET_ACTIVITY; clear_presence sends a null activity. The handshake
 * reply is read on a detached thread with a bounded wait, and the shared Pending counter tracks
 * readers still blocked, so later connects give up while one is outstanding. The start time is
 * taken once and reused for every activity sent afterwards.
 */
#include "presence/presence.hpp"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "auth/crypto.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace tolv::presence {

// Example: opcode 1 with a 20-byte payload gives the header 01 00 00 00 14 00 00 00.
std::string encode_ipc_frame(std::uint32_t opcode, std::string_view payload) {
    std::string out(8, '\0');
    // Writes the low byte first by shifting, so the output does not depend on the host's byte
    // order.
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put(0, opcode);
    put(4, static_cast<std::uint32_t>(payload.size()));
    out.append(payload);
    return out;
}

std::string handshake_payload(std::string_view application_id) {
    json::Generic o = json::Generic::object();
    o["client_id"] = std::string(application_id);
    o["v"] = 1;
    return json::compact(o);
}

std::string set_activity_payload(const std::optional<PresenceActivity>& activity, std::uint32_t pid,
                                 std::string_view nonce) {
    json::Generic args = json::Generic::object();
    if (activity) {
        json::Generic button = json::Generic::object();
        // The button label is fixed text; only its url comes from the activity. start is sent as
        // Unix seconds.
        button["label"] = "Conocer Tolvanique RP";
        button["url"] = activity->button_url;
        json::Generic a = json::Generic::object();
        a["buttons"] = json::Generic::array({button});
        a["details"] = activity->details;
        a["state"] = activity->state;
        a["timestamps"] = json::Generic{{"start", activity->start}};
        args["activity"] = std::move(a);
    } else {
        // A null activity clears the presence; pid is sent either way.
        args["activity"] = nullptr;
    }
    args["pid"] = pid;
    json::Generic o = json::Generic::object();
    o["args"] = std::move(args);
    o["cmd"] = "SET_ACTIVITY";
    o["nonce"] = std::string(nonce);
    return json::compact(o);
}

namespace {

constexpr std::uint32_t kOpHandshake = 0;
constexpr std::uint32_t kOpFrame = 1;

// Checks only that the reply is framed, fits max_bytes, is valid UTF-8 and parses as JSON; neither
// the opcode nor the content is inspected. The length is checked before allocating, so a header
// claiming gigabytes is refused without allocating.
bool read_reply(host::Pipe& pipe, std::size_t max_bytes) {
    unsigned char head[8];
    if (!pipe.read_exact(head, sizeof head)) return false;
    std::uint32_t len = 0;
    for (int i = 0; i < 4; ++i) len |= std::uint32_t{head[4 + i]} << (8 * i);
    if (len > max_bytes) return false;
    std::string payload(len, '\0');
    if (len > 0 && !pipe.read_exact(payload.data(), len)) return false;
    if (!text::is_valid_utf8(payload)) return false;
    bool ok = false;
    (void)json::parse(payload, &ok);
    return ok;
}

std::int64_t system_unix_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Handshake readers still blocked on a peer that never answered.
struct PresenceState::Pending {
    // Incremented before a reader thread starts and decremented when its read returns.
    std::atomic<int> readers{0};
};

class PresenceState::Client {
public:
    // The rich-presence client for one application; not yet connected.
    static Result<std::unique_ptr<Client>> create(const std::string& application_id) {
        // An empty id fails, because decimal starts false.
        bool decimal = !application_id.empty();
        for (char c : application_id) decimal = decimal && c >= '0' && c <= '9';
        if (!decimal) return fail("Discord application id must be a decimal number");
        auto c = std::unique_ptr<Client>(new Client);
        c->app_id_ = application_id;
        return c;
    }

    // Opens the first of discord-ipc-0..9 that opens, sends the handshake and
    // reads one reply frame within the bound.
    bool connect(host::Host& host, const PresenceOptions& opts, const std::shared_ptr<Pending>& pending) {
        // A peer from an earlier attempt still holds a reader: it would be
        // the first pipe to open again, and it never answers.
        if (pending->readers.load() > 0) return false;
        // Tries pipes 0 through 9 in order, and the first that opens wins; pipes that fail to open
        // are skipped silently.
        std::unique_ptr<host::Pipe> opened;
        for (int i = 0; i < 10 && !opened; ++i) {
            auto p = host.connect_pipe("\\\\?\\pipe\\discord-ipc-" + std::to_string(i));
            if (p) opened = std::move(*p);
        }
        if (!opened) return false;
        // Shared, so the detached reader keeps the pipe alive even after connect returns false and
        // the Client is discarded.
        std::shared_ptr<host::Pipe> pipe(std::move(opened));
        std::string hello = encode_ipc_frame(kOpHandshake, handshake_payload(app_id_));
        if (!pipe->write_all(hello.data(), hello.size())) return false;

        // The reply is read on a thread of its own so the wait can end on
        // time; a reader left behind ends when its peer closes the pipe.
        struct Wait {
            std::mutex mu;
            std::condition_variable cv;
            bool done = false;
            bool ok = false;
        };
        auto wait = std::make_shared<Wait>();
        // Counted before the thread exists. The catch undoes the count if std::thread throws, so
        // the counter cannot stay raised and refuse every later connect.
        pending->readers.fetch_add(1);
        try {
            std::thread([pipe, wait, pending, max = opts.max_reply_bytes] {
                bool ok = read_reply(*pipe, max);
                // Counted off before the waiter learns the outcome, so a
                // reply that came in time never blocks the next attempt.
                pending->readers.fetch_sub(1);
                {
                    std::lock_guard lk(wait->mu);
                    wait->done = true;
                    wait->ok = ok;
                }
                wait->cv.notify_all();
            }).detach();
        } catch (...) {
            pending->readers.fetch_sub(1);
            throw;
        }
        std::unique_lock lk(wait->mu);
        // Fails on time-out or a bad reply. After a time-out the reader keeps running, and readers
        // stays above 0 until it returns, so the next connect gives up at once.
        if (!wait->cv.wait_for(lk, opts.reply_timeout, [&] { return wait->done; }) || !wait->ok) return false;
        // The pipe is kept only after a good reply.
        pipe_ = std::move(pipe);
        return true;
    }

    bool send(const std::optional<PresenceActivity>& activity) {
        // A failed nonce throws, which set_presence turns into a poisoned state.
        auto nonce = auth::new_uuid_v4();
        if (!nonce) throw std::runtime_error(nonce.error());
        std::string frame = encode_ipc_frame(
            kOpFrame, set_activity_payload(activity, static_cast<std::uint32_t>(::getpid()), *nonce));
        // false on a write failure; set_locked then drops the client, and the next call
        // reconnects.
        return static_cast<bool>(pipe_->write_all(frame.data(), frame.size()));
    }

private:
    Client() = default;
    std::string app_id_;
    std::shared_ptr<host::Pipe> pipe_;
};

PresenceState::PresenceState() : PresenceState(PresenceOptions{}) {}

PresenceState::PresenceState(PresenceOptions opts) : opts_(std::move(opts)), pending_(std::make_shared<Pending>()) {
    // An empty clock falls back to the system clock's Unix seconds.
    if (!opts_.clock) opts_.clock = system_unix_seconds;
}

PresenceState::~PresenceState() = default;

Result<void> PresenceState::set_presence(host::Host& host, const Settings& settings, const std::string& details,
                                         const std::string& state) {
    std::lock_guard lk(mu_);
    // Once poisoned, every call answers "lock" without touching the client.
    if (poisoned_) return fail("lock");
    try {
        return set_locked(host, settings, details, state);
    } catch (...) {
        // The exception is rethrown after the flag is set.
        poisoned_ = true;
        throw;
    }
}

Result<void> PresenceState::set_locked(host::Host& host, const Settings& settings, const std::string& details,
                                       const std::string& state) {
    if (!client_) {
        auto created = Client::create(settings.discord_application_id);
        if (!created) return fail(created.error());
        // A connect failure answers success with no client stored, so the next call creates and
        // connects again. A bad application id is reported on each call.
        if (!(*created)->connect(host, opts_, pending_)) return {};
        client_ = std::move(*created);
    }
    if (!start_secs_) {
        std::int64_t now = opts_.clock();
        // A negative clock reading is clamped to 0.
        start_secs_ = now < 0 ? 0 : static_cast<std::uint64_t>(now);
    }
    PresenceActivity activity{details, state, *start_secs_, settings.presence_button_url};
    // A failed send drops the client but still answers success.
    if (!client_->send(activity)) client_.reset();
    return {};
}

void PresenceState::clear_presence() {
    std::lock_guard lk(mu_);
    // Nothing is sent without a stored client. The send result is ignored, so the client is kept
    // even when the write fails.
    if (poisoned_ || !client_) return;
    try {
        (void)client_->send(std::nullopt);
    } catch (...) {
        // Clearing always answers null; the lock stays poisoned.
        poisoned_ = true;
    }
}

// Takes the lock, so it waits while a set_presence call is running.
bool PresenceState::connected() {
    std::lock_guard lk(mu_);
    return client_ != nullptr;
}

bool PresenceState::poisoned() {
    std::lock_guard lk(mu_);
    return poisoned_;
}

}  // namespace tolv::presence
