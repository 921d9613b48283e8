/*
 * Tests ping_server, which resolves a host once, makes timed TCP connection attempts to the first
 * address, and sums them up as counts, loss, min/avg/max, jitter, a quality word and an error.
 * ScriptClock and ScriptNetwork share one time line. Each connect pops one scripted Step and
 * advances the clock by its duration, and each sleep is recorded and advances the clock too, so
 * every figure is exact. The loopback tests call the overload that takes no network or clock,
 * against real sockets and real name resolution.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <deque>

#include "netcheck/ping.hpp"

using namespace std::chrono_literals;
using tolv::netcheck::Clock;
using tolv::netcheck::Connection;
using tolv::netcheck::Network;
using tolv::netcheck::PingResult;
using tolv::netcheck::SocketAddress;

namespace {

// Converts milliseconds to whole nanoseconds, rounding to nearest for non-negative input, so
// 123.456 ms becomes exactly 123456000 ns.
std::chrono::nanoseconds ms(double v) { return std::chrono::nanoseconds(static_cast<std::int64_t>(v * 1e6 + 0.5)); }

// Time moves only through sleep and through the scripted network, so pauses and measured durations
// can be checked exactly.
class ScriptClock : public Clock {
public:
    std::chrono::nanoseconds now() override { return t; }
    void sleep(std::chrono::nanoseconds d) override {
        pauses.push_back(d);
        t += d;
    }
    std::chrono::nanoseconds t{5'000'000'000'123};  // an arbitrary monotonic start
    std::vector<std::chrono::nanoseconds> pauses;
};

// One scripted connection attempt: how long it takes and whether it is up.
struct Step {
    bool ok;
    // How far the attempt advances the clock, whether it succeeds or fails.
    double ms;
};

// resolve records its arguments, advances the clock by dns_ms and answers addresses. connect
// records the target and timeout, takes the next Step and returns a Connection only when that step
// succeeds.
class ScriptNetwork : public Network {
public:
    explicit ScriptNetwork(ScriptClock& c) : clock(c) {}
    tolv::Result<std::vector<SocketAddress>> resolve(std::string_view host, std::uint16_t port) override {
        resolved_host = std::string(host);
        resolved_port = port;
        clock.t += ms(dns_ms);
        return addresses;
    }
    std::unique_ptr<Connection> connect(const SocketAddress& a, std::chrono::nanoseconds timeout) override {
        connected_to.push_back(a.ip);
        timeouts.push_back(timeout);
        // An attempt beyond the script fails the test, but it still answers as a failed connection
        // so the run can finish.
        if (script.empty()) ADD_FAILURE() << "more attempts than scripted";
        Step s = script.empty() ? Step{false, 0} : script.front();
        if (!script.empty()) script.pop_front();
        clock.t += ms(s.ms);
        if (!s.ok) return nullptr;
        // Up counts its own destruction in closed, which lets the test check that every opened
        // connection was released.
        struct Up : Connection {
            int* closed;
            explicit Up(int* c) : closed(c) {}
            ~Up() override { ++*closed; }
        };
        return std::make_unique<Up>(&closed);
    }

    ScriptClock& clock;
    double dns_ms = 3.25;
    tolv::Result<std::vector<SocketAddress>> addresses = std::vector<SocketAddress>{{"203.0.113.7", "x"}};
    std::deque<Step> script;
    std::vector<std::string> connected_to;
    std::vector<std::chrono::nanoseconds> timeouts;
    std::string resolved_host;
    std::uint16_t resolved_port = 0;
    int closed = 0;
};

Step up(double v) { return {true, v}; }
// The default of 1500 ms equals the connect timeout ping_server passes, as a timed-out attempt
// would take.
Step down(double v = 1500) { return {false, v}; }

// The first step is a warm-up that counts in neither sent, received nor the samples. pauses is the
// expected number of 150 ms sleeps.
struct Series {
    const char* name;
    std::vector<Step> steps;  // attempt 0 first
    std::uint32_t sent, received;
    double loss;
    std::optional<double> min, avg, max, jitter;
    const char* quality;
    std::size_t pauses;
};

}  // namespace

TEST(PingSeries, ScriptedTimingsGiveTheCountsTimesAndRating) {
    // In "all up" the 1 ms warm-up is dropped. The samples 10 30 20 10 30 20 average 20. Jitter is
    // the mean absolute change between neighbours, (20+10+10+20+10)/5 = 14. Loss is lost/sent, so
    // 3 lost of 6 is 50.
    const std::vector<Series> cases = {
        {"all up", {up(1), up(10), up(30), up(20), up(10), up(30), up(20)}, 6, 6, 0, 10, 20, 30, 14, "excelente", 7},
        {"samples 10 30 20 then three failures",
         {up(99), up(10), up(30), up(20), down(), down(), down()}, 6, 3, 50, 10, 20, 30, 15, "excelente", 6},
        {"every attempt refused", {down(1), down(1), down(1), down(1)}, 3, 0, 100, {}, {}, {}, {}, "sin conexión", 3},
        {"only the warm-up fails", {down(), up(60), up(60), up(60), up(60), up(60), up(60)}, 6, 6, 0, 60, 60, 60, 0,
         "bien", 7},
        {"one success then three failures", {up(5), up(123.456), down(), down(), down()}, 4, 1, 75, 123.46, 123.46,
         123.46, 0, "regular", 4},
        {"two failures between successes do not stop",
         {up(5), up(210), down(), down(), up(190), down(), down()}, 6, 2, 100.0 * 4 / 6, 190, 200, 210, 20, "malo",
         7},
        {"average exactly 50", {up(1), up(40), up(60), up(50), up(50), up(50), up(50)}, 6, 6, 0, 40, 50, 60,
         (20 + 10 + 0 + 0 + 0) / 5.0, "bien", 7},
        {"average exactly 100", {up(1), up(100), up(100), up(100), up(100), up(100), up(100)}, 6, 6, 0, 100, 100,
         100, 0, "regular", 7},
        {"average exactly 200", {up(1), up(200), up(200), up(200), up(200), up(200), up(200)}, 6, 6, 0, 200, 200,
         200, 0, "malo", 7},
        // Rounds to 50 for the page but is rated on the unrounded value.
        {"average 49.996", {up(1), up(49.996), up(49.996), up(49.996), up(49.996), up(49.996), up(49.996)}, 6, 6, 0,
         50, 50, 50, 0, "excelente", 7},
    };
    // Three counted failures in a row end the series: "every attempt refused" makes 4 attempts and
    // counts 3, since a failed warm-up neither counts nor starts the run. Ratings by the average:
    // below 50 excelente, from 50 bien, from 100 regular, from 200 malo.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptClock clock;
        ScriptNetwork net(clock);
        net.script.assign(c.steps.begin(), c.steps.end());
        PingResult r = tolv::netcheck::ping_server("play.example.test", 30120, net, clock);
        // The series must use every scripted step, no more and no fewer.
        EXPECT_TRUE(net.script.empty()) << "attempts left unmade";
        EXPECT_EQ(r.host, "play.example.test");
        EXPECT_EQ(r.port, 30120);
        EXPECT_EQ(net.resolved_host, "play.example.test");
        EXPECT_EQ(net.resolved_port, 30120);
        EXPECT_EQ(r.resolved_ip, "203.0.113.7");
        // dns_ms is exact because only resolve advances the clock between the two readings.
        EXPECT_EQ(r.dns_ms, 3.25);
        EXPECT_EQ(r.sent, c.sent);
        EXPECT_EQ(r.received, c.received);
        EXPECT_DOUBLE_EQ(r.loss_pct, c.loss);
        EXPECT_EQ(r.min_ms, c.min);
        EXPECT_EQ(r.avg_ms, c.avg);
        EXPECT_EQ(r.max_ms, c.max);
        ASSERT_EQ(r.jitter_ms.has_value(), c.jitter.has_value());
        if (c.jitter) {
            // Jitter is reported to two places, so the expected value is rounded the same way.
            EXPECT_DOUBLE_EQ(*r.jitter_ms, tolv::netcheck::round2(*c.jitter));
        }
        EXPECT_EQ(r.quality, c.quality);
        EXPECT_EQ(r.reachable, c.received > 0);
        if (c.received > 0) {
            EXPECT_EQ(r.error, std::nullopt);
        } else {
            EXPECT_EQ(r.error, "El servidor no respondió (¿caído o red bloqueada?)");
        }
        // A pause of 150 ms after every attempt except one that ends the series.
        EXPECT_EQ(clock.pauses, std::vector<std::chrono::nanoseconds>(c.pauses, 150ms));
        // Every attempt, the warm-up included, gets the same 1500 ms timeout.
        for (auto t : net.timeouts) EXPECT_EQ(t, 1500ms);
        // Every established connection was closed.
        std::size_t ups = 0;
        for (const auto& s : c.steps) ups += s.ok;
        EXPECT_EQ(static_cast<std::size_t>(net.closed), ups);
    }
}

TEST(PingSeries, ResolutionFailuresAnswerAtOnce) {
    struct Case {
        tolv::Result<std::vector<SocketAddress>> addrs;
        const char* error;
    };
    const std::vector<Case> cases = {
        {tolv::fail("Name or service not known"), "DNS falló: Name or service not known"},
        {std::vector<SocketAddress>{}, "DNS sin resultados"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ScriptClock clock;
        ScriptNetwork net(clock);
        net.addresses = c.addrs;
        PingResult r = tolv::netcheck::ping_server("nowhere.example", 35120, net, clock);
        EXPECT_TRUE(net.connected_to.empty());
        EXPECT_TRUE(clock.pauses.empty());
        EXPECT_EQ(r.resolved_ip, std::nullopt);
        EXPECT_EQ(r.dns_ms, std::nullopt);
        EXPECT_FALSE(r.reachable);
        EXPECT_EQ(r.sent, 0u);
        EXPECT_EQ(r.received, 0u);
        EXPECT_EQ(r.loss_pct, 0.0);
        EXPECT_EQ(r.avg_ms, std::nullopt);
        EXPECT_EQ(r.quality, "sin conexión");
        EXPECT_EQ(r.error, c.error);
    }
}

TEST(PingSeries, OnlyTheFirstAddressIsTested) {
    ScriptClock clock;
    ScriptNetwork net(clock);
    net.addresses = std::vector<SocketAddress>{{"2001:db8::1", "a"}, {"198.51.100.1", "b"}};
    net.dns_ms = 12.3456;
    net.script.assign(7, up(8));
    PingResult r = tolv::netcheck::ping_server("dual.example", 1, net, clock);
    // The first address wins even though it is IPv6, and 12.3456 is reported rounded to 12.35.
    EXPECT_EQ(r.resolved_ip, "2001:db8::1");
    EXPECT_EQ(r.dns_ms, 12.35);
    // All seven attempts, the warm-up included, go to that one address.
    EXPECT_EQ(net.connected_to, std::vector<std::string>(7, "2001:db8::1"));
}

// Values are kept to two decimals; 2.5 already has fewer and comes back unchanged.
TEST(PingSeries, RoundingIsHalfAwayFromZero) {
    EXPECT_EQ(tolv::netcheck::round2(0.125), 0.13);  // exactly representable half
    EXPECT_EQ(tolv::netcheck::round2(2.5), 2.5);
    EXPECT_EQ(tolv::netcheck::round2(49.996), 50.0);
    EXPECT_EQ(tolv::netcheck::round2(1.004), 1.0);
}

TEST(PingJson, RecordsKeepTheirFieldOrder) {
    ScriptClock clock;
    ScriptNetwork net(clock);
    net.dns_ms = 1;
    net.script = {up(1), up(10), up(30), up(20), down(), down(), down()};
    // Fields come in a fixed order, and doubles print with a decimal point, so a dns_ms of 1 reads
    // 1.0.
    auto j = tolv::netcheck::to_json(tolv::netcheck::ping_server("h", 35120, net, clock));
    EXPECT_EQ(j.dump(),
              R"({"host":"h","port":35120,"resolved_ip":"203.0.113.7","dns_ms":1.0,"reachable":true,"sent":6,)"
              R"("received":3,"loss_pct":50.0,"min_ms":10.0,"avg_ms":20.0,"max_ms":30.0,"jitter_ms":15.0,)"
              R"("quality":"excelente","error":null})");
    // empty_result has an empty host and quality, port 0, no counts, and every optional field
    // null.
    EXPECT_EQ(tolv::netcheck::to_json(tolv::netcheck::empty_result()).dump(),
              R"({"host":"","port":0,"resolved_ip":null,"dns_ms":null,"reachable":false,"sent":0,"received":0,)"
              R"("loss_pct":0.0,"min_ms":null,"avg_ms":null,"max_ms":null,"jitter_ms":null,"quality":"",)"
              R"("error":null})");
}

namespace {

// A TCP socket bound to a free loopback port; listening or not.
struct LoopbackSocket {
    int fd = -1;
    std::uint16_t port = 0;
    explicit LoopbackSocket(bool listening) {
        // Binding the zero-filled address leaves port 0, so the kernel picks a free port, which
        // getsockname then reads back.
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "bind";
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // Connections wait in the backlog; the test never needs to accept them.
        if (listening && ::listen(fd, 16) != 0) ADD_FAILURE() << "listen";
    }
    ~LoopbackSocket() { ::close(fd); }
};

}  // namespace

TEST(PingLoopback, RealListeningAndClosedSockets) {
    {
        LoopbackSocket open(true);
        // This overload uses the real network and clock; loopback connections succeed, so all six
        // counted attempts land.
        PingResult r = tolv::netcheck::ping_server("127.0.0.1", open.port);
        EXPECT_EQ(r.resolved_ip, "127.0.0.1");
        ASSERT_TRUE(r.dns_ms);
        EXPECT_GE(*r.dns_ms, 0.0);
        EXPECT_TRUE(r.reachable);
        EXPECT_EQ(r.sent, 6u);
        EXPECT_EQ(r.received, 6u);
        EXPECT_EQ(r.loss_pct, 0.0);
        ASSERT_TRUE(r.min_ms && r.avg_ms && r.max_ms && r.jitter_ms);
        EXPECT_LE(*r.min_ms, *r.avg_ms);
        EXPECT_LE(*r.avg_ms, *r.max_ms);
        EXPECT_EQ(r.error, std::nullopt);
    }
    {
        // Bound but not listening: the kernel refuses every connection.
        LoopbackSocket closed(false);
        // Three refusals in a row after the warm-up end the series, so only three are counted.
        PingResult r = tolv::netcheck::ping_server("127.0.0.1", closed.port);
        EXPECT_EQ(r.resolved_ip, "127.0.0.1");
        EXPECT_FALSE(r.reachable);
        EXPECT_EQ(r.sent, 3u);
        EXPECT_EQ(r.received, 0u);
        EXPECT_EQ(r.loss_pct, 100.0);
        EXPECT_EQ(r.min_ms, std::nullopt);
        EXPECT_EQ(r.quality, "sin conexión");
        EXPECT_EQ(r.error, "El servidor no respondió (¿caído o red bloqueada?)");
    }
}

TEST(PingLoopback, UnresolvableNameIsReportedInTheRecord) {
    // Names under .invalid are reserved and never resolve, so the resolver's own message must
    // follow the prefix.
    PingResult r = tolv::netcheck::ping_server("tolv-ping-test.invalid", 35120);
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error->starts_with("DNS falló: ")) << *r.error;
    EXPECT_GT(r.error->size(), std::string_view("DNS falló: ").size());
    EXPECT_EQ(r.resolved_ip, std::nullopt);
    EXPECT_EQ(r.dns_ms, std::nullopt);
    EXPECT_EQ(r.sent, 0u);
    EXPECT_EQ(r.loss_pct, 0.0);
    EXPECT_EQ(r.quality, "sin conexión");
}

TEST(PingLoopback, NameWithNulIsNotCutShort) {
    // Cut at the NUL this would be a reachable loopback address.
    PingResult r = tolv::netcheck::ping_server(std::string("127.0.0.1\0.example", 18), 9);
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error->starts_with("DNS falló: ")) << *r.error;
    EXPECT_EQ(r.resolved_ip, std::nullopt);
    // The host is echoed back whole, NUL included.
    EXPECT_EQ(r.host, std::string("127.0.0.1\0.example", 18));
}

TEST(PingLoopback, Ipv6LiteralIsNotLookedUp) {
    // The literal is written out in full but must come back as an address without any name lookup.
    PingResult r = tolv::netcheck::ping_server("0:0:0:0:0:0:0:1", 9);
    EXPECT_EQ(r.resolved_ip, "::1");  // compressed text form
}
