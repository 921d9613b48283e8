/*
 * Runs the network test: resolves the host once, then makes kAttempts timed TCP connects to the
 * first address through the Network and Clock interfaces, and turns the counted samples into loss,
 * min/avg/max, jitter and a quality label. Attempt 0 only warms the route and is never counted,
 * and a run of failed counted attempts ends the series early. A failed resolve or a series with no
 * sample returns the no-connection quality with an error text, and to_json writes each empty
 * optional as null.
 */
#include "netcheck/ping.hpp"

#include <algorithm>
#include <cmath>

#include "util/json.hpp"

namespace tolv::netcheck {
namespace {

// Fractional milliseconds from a clock difference, e.g. 12'345'678 ns gives 12.345678.
double to_ms(std::chrono::nanoseconds d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

constexpr std::string_view kNoConnection = "sin conexión";

}  // namespace

// Example: 12.345678 becomes 1234.5678, rounds to 1235, and gives 12.35.
double round2(double v) { return std::round(v * 100.0) / 100.0; }

// Bounds are half-open: exactly 50.0 is "bien" and 199.99 is "regular".
std::string_view quality_for(double avg_ms) {
    if (avg_ms < 50.0) return "excelente";
    if (avg_ms < 100.0) return "bien";
    if (avg_ms < 200.0) return "regular";
    return "malo";
}

nlohmann::ordered_json to_json(const PingResult& r) {
    nlohmann::ordered_json j;
    j["host"] = r.host;
    j["port"] = r.port;
    j["resolved_ip"] = json::or_null(r.resolved_ip);
    j["dns_ms"] = json::or_null(r.dns_ms);
    j["reachable"] = r.reachable;
    j["sent"] = r.sent;
    j["received"] = r.received;
    j["loss_pct"] = r.loss_pct;
    j["min_ms"] = json::or_null(r.min_ms);
    j["avg_ms"] = json::or_null(r.avg_ms);
    j["max_ms"] = json::or_null(r.max_ms);
    j["jitter_ms"] = json::or_null(r.jitter_ms);
    j["quality"] = r.quality;
    j["error"] = json::or_null(r.error);
    return j;
}

PingResult ping_server(std::string_view host, std::uint16_t port, Network& net, Clock& clock) {
    PingResult r;
    r.host = std::string(host);
    r.port = port;

    const auto dns_start = clock.now();
    auto addrs = net.resolve(host, port);
    // A resolver error and an empty list both end here, with dns_ms and resolved_ip left null and
    // sent at 0.
    if (!addrs || addrs->empty()) {
        r.quality = std::string(kNoConnection);
        r.error = addrs ? std::string("DNS sin resultados") : "DNS falló: " + addrs.error();
        return r;
    }
    // Only the first address is ever tried, and dns_ms is set only once resolution has succeeded.
    const SocketAddress& addr = addrs->front();
    r.dns_ms = round2(to_ms(clock.now() - dns_start));
    r.resolved_ip = addr.ip;

    std::vector<double> samples;
    std::uint32_t failures_in_a_row = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const auto start = clock.now();
        auto conn = net.connect(addr, kConnectTimeout);
        if (!conn) {
            // A failed warm-up attempt counts neither as sent nor toward failures_in_a_row.
            if (attempt > 0) {
                ++r.sent;
                // With a limit of 3, two failures leave the counter at 2 and the third gives
                // 2+1>=3, so it breaks before the pause; that third attempt is still counted in
                // sent.
                if (failures_in_a_row + 1 >= kMaxConsecutiveFailures) break;  // no pause after the last one
                ++failures_in_a_row;
            }
        } else {
            const double ms = to_ms(clock.now() - start);
            // The time is taken before the close, so closing is not part of the sample.
            conn.reset();
            if (attempt > 0) {
                samples.push_back(ms);
                ++r.sent;
                ++r.received;
                failures_in_a_row = 0;
            }
        }
        // Every attempt pauses afterwards, including the warm-up and the last one.
        clock.sleep(kPause);
    }

    // Not rounded: 6 sent and 4 received gives 33.333…
    r.loss_pct = r.sent == 0 ? 0.0 : static_cast<double>(r.sent - r.received) / r.sent * 100.0;

    if (samples.empty()) {
        r.quality = std::string(kNoConnection);
        r.error = "El servidor no respondió (¿caído o red bloqueada?)";
        return r;
    }
    double sum = 0, jitter_sum = 0;
    // Jitter is the mean absolute step between consecutive samples: for 10, 14 and 11 it is
    // (4+3)/2 = 3.5.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        sum += samples[i];
        if (i > 0) jitter_sum += std::abs(samples[i] - samples[i - 1]);
    }
    const double avg = sum / static_cast<double>(samples.size());
    const double jitter = samples.size() > 1 ? jitter_sum / static_cast<double>(samples.size() - 1) : 0.0;
    r.min_ms = round2(*std::min_element(samples.begin(), samples.end()));
    r.max_ms = round2(*std::max_element(samples.begin(), samples.end()));
    r.avg_ms = round2(avg);
    r.jitter_ms = round2(jitter);
    // Rated on the unrounded average.
    r.quality = std::string(quality_for(avg));
    r.reachable = true;
    return r;
}

}  // namespace tolv::netcheck
