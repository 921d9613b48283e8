#pragma once
// Discord rich presence over the local IPC pipe: one process-wide lock around
// an optional connected client. An exception that escapes while the lock is
// held poisons it for the rest of the process.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.hpp"
#include "util/result.hpp"
#include "util/settings.hpp"

namespace tolv::presence {

// The frame on the wire: opcode and payload length (both u32 little-endian),
// then the payload.
std::string encode_ipc_frame(std::uint32_t opcode, std::string_view payload);

// Compact payloads with object keys in ascending byte order.
std::string handshake_payload(std::string_view application_id);
// `activity` null clears; otherwise {details, state, start, button url}.
struct PresenceActivity {
    std::string details;
    std::string state;
    std::uint64_t start = 0;
    std::string button_url;
};
std::string set_activity_payload(const std::optional<PresenceActivity>& activity, std::uint32_t pid,
                                 std::string_view nonce);

struct PresenceOptions {
    // The wait for the handshake reply: a stray local process listening on
    // Discord's pipe name must not hold the window.
    std::chrono::milliseconds reply_timeout{std::chrono::seconds(2)};
    std::size_t max_reply_bytes = 64 * 1024;
    // Unix seconds now; the system clock when empty.
    std::function<std::int64_t()> clock;
};

class PresenceState {
public:
    PresenceState();
    explicit PresenceState(PresenceOptions opts);
    ~PresenceState();
    PresenceState(const PresenceState&) = delete;
    PresenceState& operator=(const PresenceState&) = delete;

    // `set_presence`: null, "lock" when poisoned, or the client's creation
    // error. Discord being absent or the pipe breaking still answers null.
    Result<void> set_presence(host::Host& host, const Settings& settings, const std::string& details,
                              const std::string& state);
    // `clear_presence`: sends a null activity when a client is stored; every
    // failure is ignored.
    void clear_presence();

    bool connected();
    bool poisoned();

private:
    class Client;

    Result<void> set_locked(host::Host& host, const Settings& settings, const std::string& details,
                            const std::string& state);

    PresenceOptions opts_;
    std::mutex mu_;
    bool poisoned_ = false;
    std::unique_ptr<Client> client_;
    std::optional<std::uint64_t> start_secs_;
    struct Pending;
    std::shared_ptr<Pending> pending_;  // handshake replies still being read after their wait ended
};

}  // namespace tolv::presence
