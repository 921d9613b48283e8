// Rich presence against a Discord IPC peer listening on the emulated pipes
// <root>/pipe/discord-ipc-N: frames byte for byte, the reconnect table, the
// start time, the reply bound and the poisoned lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "commands/command_table.hpp"
#include "commands/dispatch_support.hpp"
#include "commands/forwarding_host.hpp"
#include "presence/presence.hpp"
#include "support/temp_root.hpp"

namespace tolv::presence {
namespace {

namespace fs = std::filesystem;

// Tests rich-presence publishing against a fake Discord IPC endpoint, which is a Unix socket bound
// under the test root's pipe folder. frame_bytes builds a frame's wire form: the opcode, then the
// payload length, each as four little-endian bytes, then the payload; op 1 with a 5-byte payload
// starts 01 00 00 00 05 00 00 00. DiscordPeer accepts connections on a background thread and
// serves each one on its own thread. It records every frame with its connection number and answers
// the first frame of a connection according to its Reply mode. The Presence fixture creates a
// PresenceState lazily, with a clock that reads now_. It compares the frames sent against expected
// bytes after masking the nonce and the length field.
std::string frame_bytes(std::uint32_t op, const std::string& payload) {
    std::string out;
    for (std::uint32_t v : {op, static_cast<std::uint32_t>(payload.size())})
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out + payload;
}

// A Discord client's IPC endpoint: answers the handshake as told and records
// every frame it receives, with the connection it came on.
class DiscordPeer {
public:
    // How serve answers a connection's first frame: a READY dispatch, a body that is not JSON, a
    // JSON string that is not valid UTF-8, a JSON string of exactly sized_ bytes, a shutdown of
    // the connection, or no answer at all.
    enum class Reply { Ready, NotJson, InvalidUtf8, Close, Silent, Sized };

    // sized is used only by Reply::Sized and must be at least 2, because the two quotes count
    // towards it; 65536 gives 65534 letters plus two quotes. The listening socket is non-blocking
    // so that take_one's accept4 returns at once when nothing is queued. The accept thread starts
    // last, after every member it reads has been set.
    DiscordPeer(const fs::path& root, int index, Reply reply, std::size_t sized = 0)
        : reply_(reply), sized_(sized) {
        fs::create_directories(root / "pipe");
        path_ = root / "pipe" / ("discord-ipc-" + std::to_string(index));
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("peer bind failed");
        accept_ = std::thread([this] { accept_loop(); });
    }
    // Order matters. Shutting down the listening socket makes poll report a hang-up, so
    // accept_loop returns. Joining it before drop_connections means no new connection thread can
    // be added after drop_connections has swapped them out. The socket file is removed last so the
    // next peer can bind the same path.
    ~DiscordPeer() {
        ::shutdown(fd_, SHUT_RDWR);
        accept_.join();
        drop_connections();
        ::close(fd_);
        fs::remove(path_);
    }

    // conn is the zero-based order in which the connection was accepted; raw is the 8-byte header
    // followed by the payload, exactly as received.
    struct Frame {
        int conn;
        std::uint32_t op;
        std::string payload;
        std::string raw;
    };

    // Waits (bounded) until `n` frames have arrived.
    std::vector<Frame> frames(std::size_t n) {
        // The wait gives up after 10 seconds and returns whatever has arrived, so callers check
        // the size themselves.
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, std::chrono::seconds(10), [&] { return frames_.size() >= n; });
        return frames_;
    }
    // Returns a copy of the frames received so far, without waiting.
    std::vector<Frame> frames_now() {
        std::lock_guard lk(mu_);
        return frames_;
    }
    // Every connection made so far, including those still queued: a client's
    // connect has returned once its connection is queued.
    int connections() {
        // Holding accept_mu_ keeps accept_loop from accepting at the same moment, so every
        // connection still queued is drained here and given an id before next_conn_ is read.
        std::lock_guard take(accept_mu_);
        while (take_one()) {
        }
        std::lock_guard lk(mu_);
        return next_conn_;
    }
    // Ends every open connection and waits until it is closed.
    void drop_connections() {
        // Each shutdown makes the blocked recv in serve return 0, which ends that thread. The
        // threads are joined outside mu_ because serve takes mu_ on its way out, and joining them
        // while holding it would deadlock.
        std::vector<std::thread> threads;
        {
            std::lock_guard lk(mu_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
            threads.swap(conn_threads_);
        }
        for (auto& t : threads) t.join();
    }

private:
    // poll blocks with no timeout. An EINTR falls through to another round. POLLHUP, POLLERR or
    // POLLNVAL, which the destructor's shutdown produces, ends the loop. A false take_one, for
    // example when connections() has already taken the queued socket, just loops again.
    void accept_loop() {
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return;
            std::lock_guard take(accept_mu_);
            if (!take_one()) continue;
        }
    }
    // Accepts one queued connection, if any, and starts serving it.
    bool take_one() {
        // Because the listening socket is non-blocking, this returns -1 rather than blocking when
        // the queue is empty.
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) return false;
        // The accepted socket is switched back to blocking so that read_n waits for whole frames.
        int flags = ::fcntl(c, F_GETFL);
        ::fcntl(c, F_SETFL, flags & ~O_NONBLOCK);
        std::lock_guard lk(mu_);
        // Ids are handed out under mu_ in accept order, so the first connection is 0 and a
        // reconnect is 1.
        int id = next_conn_++;
        open_.push_back(c);
        conn_threads_.emplace_back([this, c, id] { serve(c, id); });
        return true;
    }
    // recv may return only part of the bytes asked for, so it loops. End of stream (0) or an error
    // returns false, which ends the connection's serve loop.
    static bool read_n(int fd, char* p, std::size_t n) {
        while (n > 0) {
            ssize_t r = ::recv(fd, p, n, 0);
            if (r <= 0) return false;
            p += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    // Decodes each 8-byte header as a little-endian opcode and length, stores the frame and wakes
    // frames(). Only the first frame on a connection gets the reply chosen by reply_. On exit the
    // descriptor leaves open_ under mu_ before it is closed, so drop_connections never shuts down
    // a closed descriptor.
    void serve(int c, int id) {
        bool first = true;
        for (;;) {
            char head[8];
            if (!read_n(c, head, 8)) break;
            std::uint32_t op = 0, len = 0;
            for (int i = 0; i < 4; ++i) {
                op |= std::uint32_t{static_cast<unsigned char>(head[i])} << (8 * i);
                len |= std::uint32_t{static_cast<unsigned char>(head[4 + i])} << (8 * i);
            }
            std::string payload(len, '\0');
            // A zero-length payload skips the read and is stored as an empty string.
            if (len && !read_n(c, payload.data(), len)) break;
            {
                std::lock_guard lk(mu_);
                frames_.push_back({id, op, payload, std::string(head, 8) + payload});
            }
            cv_.notify_all();
            if (!first) continue;
            first = false;
            std::string answer;
            switch (reply_) {
                case Reply::Ready:
                    answer = frame_bytes(1, R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY","nonce":null})");
                    break;
                case Reply::NotJson: answer = frame_bytes(1, "READY?"); break;
                case Reply::InvalidUtf8: answer = frame_bytes(1, "\"\xff\""); break;
                case Reply::Sized: answer = frame_bytes(1, "\"" + std::string(sized_ - 2, 'a') + "\""); break;
                // Shutting down both directions makes the client see the connection end, and makes
                // this thread's next read_n fail.
                case Reply::Close: ::shutdown(c, SHUT_RDWR); break;
                case Reply::Silent: break;
            }
            // MSG_NOSIGNAL makes a send to a closed client return an error instead of raising
            // SIGPIPE in the test process.
            if (!answer.empty()) ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        std::lock_guard lk(mu_);
        std::erase(open_, c);
        ::close(c);
    }

    Reply reply_;
    std::size_t sized_;
    fs::path path_;
    int fd_ = -1;
    std::thread accept_;
    std::mutex accept_mu_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Frame> frames_;
    std::vector<int> open_;
    std::vector<std::thread> conn_threads_;
    int next_conn_ = 0;
};

std::string nonce_of(const std::string& payload) {
    // Throws if the payload is not JSON or if its nonce is not a string.
    return nlohmann::json::parse(payload)["nonce"].get<std::string>();
}

// The payload with its nonce replaced, for byte-exact comparison.
std::string without_nonce(const std::string& raw) {
    std::string payload = raw.substr(8);
    auto at = payload.find("\"nonce\":\"");
    // Keeps everything up to and including the 9-character "nonce":" marker, writes N, and skips
    // 36 characters, the length of the 8-4-4-4-12 form checked in the first test. The 8-byte
    // header is kept as it was, so callers mask its length with no_len.
    return raw.substr(0, 8) + payload.substr(0, at + 9) + "N" + payload.substr(at + 9 + 36);
}

class Presence : public ::testing::Test {
protected:
    // The application id and the button URL go into the handshake and activity frames. The clock
    // returns now_, so a test sets the time by assigning now_.
    void SetUp() override {
        settings_.discord_application_id = "1187441922311450654";
        settings_.presence_button_url = "https://tolvaniquerp.example";
        opts_.clock = [this] { return now_; };
    }
    PresenceState& state() {
        // Created on first use, so a test can change opts_ (for example reply_timeout) first;
        // state_.reset() starts again from a fresh state.
        if (!state_) state_ = std::make_unique<PresenceState>(opts_);
        return *state_;
    }
    Result<void> set(const std::string& details = "En el menú", const std::string& st = "42/64 jugadores") {
        return state().set_presence(root_.host(), settings_, details, st);
    }
    std::string activity_frame(const std::string& details, const std::string& st, std::uint64_t start) {
        std::string payload = R"({"args":{"activity":{"buttons":[{"label":"Conocer Tolvanique RP","url":")" +
                              settings_.presence_button_url + R"("}],"details":")" + details + R"(","state":")" + st +
                              R"(","timestamps":{"start":)" + std::to_string(start) + R"(}},"pid":)" +
                              std::to_string(::getpid()) + R"(},"cmd":"SET_ACTIVITY","nonce":"N"})";
        return frame_bytes(1, payload).substr(0, 4) + "????" + payload;
    }
    static std::string no_len(const std::string& raw) { return raw.substr(0, 4) + "????" + raw.substr(8); }

    tolv::test::TempRoot root_;
    Settings settings_;
    PresenceOptions opts_;
    // Seconds since the epoch; it becomes the activity's start timestamp at the first publish.
    std::int64_t now_ = 1'700'000'000;
    std::unique_ptr<PresenceState> state_;
};

// The handshake is op 0 carrying the client id and v 1. The activity escapes the quote and the
// newline but passes ñ through as raw UTF-8. The nonce must have the version-4 UUID form. Clearing
// sends activity null on the same connection, so only one connection is ever made.
TEST_F(Presence, HandshakeAndActivityFramesByteExact) {
    DiscordPeer peer(root_.root(), 0, DiscordPeer::Reply::Ready);
    ASSERT_TRUE(set("Jugando \"RP\"", "ñ\n"));
    auto f = peer.frames(2);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].raw, frame_bytes(0, R"({"client_id":"1187441922311450654","v":1})"));
    std::string got = without_nonce(f[1].raw);
    EXPECT_EQ(no_len(got), activity_frame("Jugando \\\"RP\\\"", "ñ\\n", 1'700'000'000));
    // The length field counts the real payload bytes.
    std::uint32_t len = 0;
    for (int i = 0; i < 4; ++i) len |= std::uint32_t{static_cast<unsigned char>(f[1].raw[4 + i])} << (8 * i);
    EXPECT_EQ(len, f[1].raw.size() - 8);
    EXPECT_EQ(f[1].op, 1u);
    EXPECT_TRUE(std::regex_match(nonce_of(f[1].payload),
                                 std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));

    state().clear_presence();
    f = peer.frames(3);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(no_len(without_nonce(f[2].raw)),
              no_len(frame_bytes(1, R"({"args":{"activity":null,"pid":)" + std::to_string(::getpid()) +
                                        R"(},"cmd":"SET_ACTIVITY","nonce":"N"})")));
    EXPECT_EQ(peer.connections(), 1);
}

// Identical texts still produce a second frame that differs only in its nonce; empty texts are
// sent as empty strings, not dropped.
TEST_F(Presence, SameTextsTwiceSendTwoFramesWithNewNoncesAndEmptyTextsStayEmpty) {
    DiscordPeer peer(root_.root(), 0, DiscordPeer::Reply::Ready);
    ASSERT_TRUE(set("", ""));
    ASSERT_TRUE(set("", ""));
    auto f = peer.frames(3);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_NE(nonce_of(f[1].payload), nonce_of(f[2].payload));
    EXPECT_EQ(no_len(without_nonce(f[1].raw)), activity_frame("", "", 1'700'000'000));
    EXPECT_EQ(without_nonce(f[1].raw), without_nonce(f[2].raw));
}

TEST_F(Presence, UsesTheFirstPipeThatOpens) {
    // The only peer listens on index 2, so publishing succeeds only if indexes 0 and 1, which have
    // no socket, are skipped.
    DiscordPeer peer(root_.root(), 2, DiscordPeer::Reply::Ready);
    ASSERT_TRUE(set());
    EXPECT_EQ(peer.frames(2).size(), 2u);
    EXPECT_TRUE(state().connected());
}

// With no socket to connect to, set_presence still succeeds, and clearing without a client
// connects nothing.
TEST_F(Presence, DiscordNotRunning) {
    EXPECT_TRUE(set());
    EXPECT_FALSE(state().connected());
    state().clear_presence();
    EXPECT_FALSE(state().connected());
}

// Each case uses a fresh state and peer. A reply payload of exactly 64*1024 bytes is accepted, one
// byte more is refused. A refused handshake leaves no client, so the second set connects again (2
// connections), while an accepted one reuses its connection (1).
TEST_F(Presence, BadHandshakeRepliesLeaveNoClient) {
    struct Case {
        DiscordPeer::Reply reply;
        std::size_t size;
        bool connects;
    } cases[] = {
        {DiscordPeer::Reply::NotJson, 0, false},   {DiscordPeer::Reply::InvalidUtf8, 0, false},
        {DiscordPeer::Reply::Close, 0, false},     {DiscordPeer::Reply::Sized, 64 * 1024, true},
        {DiscordPeer::Reply::Sized, 64 * 1024 + 1, false},
    };
    for (const auto& c : cases) {
        state_.reset();
        DiscordPeer peer(root_.root(), 0, c.reply, c.size);
        EXPECT_TRUE(set());
        EXPECT_EQ(state().connected(), c.connects) << static_cast<int>(c.reply) << " " << c.size;
        // The handshake was the only frame: nothing is published without a client.
        EXPECT_EQ(peer.frames(c.connects ? 2 : 1).size(), c.connects ? 2u : 1u);
        // The next call starts again from the handshake.
        EXPECT_TRUE(set());
        EXPECT_EQ(peer.connections(), c.connects ? 1 : 2);
    }
}

TEST_F(Presence, SilentPeerIsGivenUpAfterTheReplyBound) {
    // Set before state() creates the PresenceState, because the options are read at creation.
    opts_.reply_timeout = std::chrono::milliseconds(200);
    DiscordPeer peer(root_.root(), 0, DiscordPeer::Reply::Silent);
    EXPECT_TRUE(set());
    EXPECT_FALSE(state().connected());
    // While that peer still holds the first attempt, no further connection
    // is opened to it.
    EXPECT_TRUE(set());
    EXPECT_FALSE(state().connected());
    // Only one connection exists: the second set did not open another one to the peer that is
    // still holding the first.
    EXPECT_EQ(peer.connections(), 1);
}

// Walks the client's states: none, then connected, then kept after a failed clear, then dropped
// after a failed publish, then connected again.
TEST_F(Presence, ReconnectTable) {
    auto peer = std::make_unique<DiscordPeer>(root_.root(), 0, DiscordPeer::Reply::Ready);
    ASSERT_TRUE(set("a", "1"));  // empty -> connected
    EXPECT_TRUE(state().connected());
    ASSERT_TRUE(set("b", "2"));  // connected -> connected
    EXPECT_EQ(peer->frames(3).size(), 3u);

    // Discord goes away: clearing on the broken pipe keeps the client ...
    peer->drop_connections();
    state().clear_presence();
    EXPECT_TRUE(state().connected());
    // ... the next publish fails to write and drops it, still answering null ...
    now_ += 100;
    ASSERT_TRUE(set("c", "3"));
    EXPECT_FALSE(state().connected());
    // ... and the one after reconnects, with the start time of the first.
    ASSERT_TRUE(set("d", "4"));
    EXPECT_TRUE(state().connected());
    auto f = peer->frames(5);
    ASSERT_EQ(f.size(), 5u);
    // Frame 3 is the second connection's handshake (op 0), and frame 4 its activity.
    EXPECT_EQ(f[3].conn, 1);
    EXPECT_EQ(f[3].op, 0u);
    EXPECT_EQ(no_len(without_nonce(f[4].raw)), activity_frame("d", "4", 1'700'000'000));
}

// At 1000 nothing is published because no peer exists. The start time is fixed at 2000 by the
// first publish that reaches the peer, and a clear followed by a new publish at 3000 keeps it.
TEST_F(Presence, StartTimeFixedAtTheFirstPublishedActivity) {
    now_ = 1000;
    ASSERT_TRUE(set());  // Discord not running: nothing fixed yet
    now_ = 2000;
    DiscordPeer peer(root_.root(), 0, DiscordPeer::Reply::Ready);
    ASSERT_TRUE(set("x", "y"));
    now_ = 3000;
    state().clear_presence();
    ASSERT_TRUE(set("x", "y"));
    auto f = peer.frames(4);
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(no_len(without_nonce(f[1].raw)), activity_frame("x", "y", 2000));
    EXPECT_EQ(no_len(without_nonce(f[3].raw)), activity_frame("x", "y", 2000));
}

TEST_F(Presence, ClockBefore1970CountsAsZero) {
    // A negative clock value is sent as start 0.
    now_ = -5;
    DiscordPeer peer(root_.root(), 0, DiscordPeer::Reply::Ready);
    ASSERT_TRUE(set("x", "y"));
    EXPECT_EQ(no_len(without_nonce(peer.frames(2)[1].raw)), activity_frame("x", "y", 0));
}

TEST_F(Presence, ClientCreationErrorIsTheAnswer) {
    DiscordPeer peer(root_.root(), 0, DiscordPeer::Reply::Ready);
    // An empty application id makes creating the client fail; that error is returned and no
    // connection is made.
    settings_.discord_application_id = "";
    auto r = set();
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(peer.connections(), 0);
}

// A machine whose pipe layer fails abnormally (throws).
class ThrowingPipeHost final : public commands::test::ForwardingHost {
public:
    using ForwardingHost::ForwardingHost;
    // Throws instead of returning an HResult error, which makes the failure abnormal for
    // PresenceState.
    host::HResult<std::unique_ptr<host::Pipe>> connect_pipe(std::string_view) override {
        throw std::runtime_error("pipe layer exploded");
    }
};

// The exception passes through set_presence and marks the state poisoned. From then on
// set_presence returns the error "lock" even with a working host, and clear_presence connects
// nowhere.
TEST_F(Presence, AbnormalFailurePoisonsTheLockForGood) {
    DiscordPeer peer(root_.root(), 0, DiscordPeer::Reply::Ready);
    ThrowingPipeHost bad(root_.host());
    EXPECT_THROW((void)state().set_presence(bad, settings_, "a", "b"), std::runtime_error);
    EXPECT_TRUE(state().poisoned());
    auto r = set();  // a healthy host no longer helps
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "lock");
    state().clear_presence();
    EXPECT_EQ(peer.connections(), 0);
}

// Through the dispatcher, the first call's error is the thrown failure rather than "lock", later
// calls get "lock", and clear_presence still answers null.
TEST_F(Presence, PoisonedLockThroughTheCommands) {
    DiscordPeer peer(root_.root(), 0, DiscordPeer::Reply::Ready);
    ThrowingPipeHost bad(root_.host());
    auto ctx = commands::make_app_context(bad, settings_);
    commands::Dispatcher d(*ctx);
    auto first = commands::test::call(d, "set_presence", nlohmann::json{{"details", "a"}, {"state", "b"}});
    ASSERT_TRUE(first.dispatched);
    ASSERT_FALSE(first.value);
    EXPECT_NE(first.value.error(), "lock");
    auto again = commands::test::call(d, "set_presence", nlohmann::json{{"details", "a"}, {"state", "b"}});
    ASSERT_FALSE(again.value);
    EXPECT_EQ(again.value.error(), "lock");
    auto clear = commands::test::call(d, "clear_presence");
    ASSERT_TRUE(clear.value);
    EXPECT_EQ(*clear.value, nullptr);
    EXPECT_EQ(peer.connections(), 0);
}

// Missing arguments are refused with a message naming `details`. A valid set and a clear each
// answer null, and they reach the peer as an activity frame and a null activity frame.
TEST_F(Presence, CommandsAnswerNullAndReadTheirArguments) {
    DiscordPeer peer(root_.root(), 0, DiscordPeer::Reply::Ready);
    auto ctx = commands::make_app_context(root_.host(), settings_);
    commands::Dispatcher d(*ctx);
    auto missing = commands::test::call(d, "set_presence", nlohmann::json::object());
    ASSERT_FALSE(missing.value);
    EXPECT_NE(missing.value.error().find("`details`"), std::string::npos) << missing.value.error();
    auto ok = commands::test::call(d, "set_presence", nlohmann::json{{"details", "d"}, {"state", "s"}});
    ASSERT_TRUE(ok.value) << ok.value.error();
    EXPECT_EQ(*ok.value, nullptr);
    auto clear = commands::test::call(d, "clear_presence");
    ASSERT_TRUE(clear.value);
    EXPECT_EQ(*clear.value, nullptr);
    auto f = peer.frames(3);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_NE(f[1].payload.find(R"("details":"d")"), std::string::npos);
    EXPECT_NE(f[2].payload.find(R"("activity":null)"), std::string::npos);
}

}  // namespace
}  // namespace tolv::presence
