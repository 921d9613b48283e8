#pragma once
// The network test to the game server: resolve the name, time a short
// series of TCP connections (each closed as soon as it is up) and rate the
// route. The resolver/connector and the clock are interfaces so tests can
// script every timing exactly.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace tolv::netcheck {

struct PingResult {
    std::string host;
    std::uint16_t port = 0;
    std::optional<std::string> resolved_ip;
    std::optional<double> dns_ms;
    bool reachable = false;
    std::uint32_t sent = 0;
    std::uint32_t received = 0;
    double loss_pct = 0;
    std::optional<double> min_ms;
    std::optional<double> avg_ms;
    std::optional<double> max_ms;
    std::optional<double> jitter_ms;
    std::string quality;
    std::optional<std::string> error;
};

// What the page gets when the test could not run to its end.
inline PingResult empty_result() { return {}; }

nlohmann::ordered_json to_json(const PingResult& r);

inline constexpr std::uint16_t kDefaultPort = 35120;
inline constexpr int kAttempts = 7;  // attempt 0 warms the route up and is not counted
inline constexpr std::chrono::milliseconds kConnectTimeout{1500};
inline constexpr std::chrono::milliseconds kPause{150};
inline constexpr std::uint32_t kMaxConsecutiveFailures = 3;

// One resolved socket address, opaque to the test logic.
struct SocketAddress {
    std::string ip;      // standard text form, no port
    std::string native;  // the platform's sockaddr bytes
};

class Connection {
public:
    virtual ~Connection() = default;  // shuts down both ways (errors ignored) and closes
};

class Network {
public:
    virtual ~Network() = default;
    // The addresses for host and port, or the resolver's error text.
    virtual Result<std::vector<SocketAddress>> resolve(std::string_view host, std::uint16_t port) = 0;
    // An established TCP connection, or nothing on any failure or time-out.
    virtual std::unique_ptr<Connection> connect(const SocketAddress& addr, std::chrono::nanoseconds timeout) = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::nanoseconds now() = 0;  // monotonic
    virtual void sleep(std::chrono::nanoseconds d) = 0;
};

// The machine's own resolver, sockets and monotonic clock.
Network& system_network();
Clock& system_clock();

// Two decimals, halves away from zero.
double round2(double v);
// "excelente", "bien", "regular" or "malo" for an (unrounded) average.
std::string_view quality_for(double avg_ms);

PingResult ping_server(std::string_view host, std::uint16_t port, Network& net, Clock& clock);
inline PingResult ping_server(std::string_view host, std::uint16_t port) {
    return ping_server(host, port, system_network(), system_clock());
}

}  // namespace tolv::netcheck
