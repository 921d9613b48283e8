// The machine's resolver, TCP sockets and monotonic clock behind the
// network test's interfaces. BSD sockets on Linux, Winsock on Windows.
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "netcheck/ping.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tolv::netcheck {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
// Windows variants. interrupted() is always false here, so a negative WSAPoll result ends the wait
// rather than retrying.
constexpr Socket kNoSocket = INVALID_SOCKET;
void close_socket(Socket s) { closesocket(s); }
constexpr int kShutBoth = SD_BOTH;
bool set_nonblocking(Socket s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}
bool connect_in_progress() { return WSAGetLastError() == WSAEWOULDBLOCK; }
int poll_one(pollfd* p, int ms) { return WSAPoll(p, 1, ms); }
bool interrupted() { return false; }

struct WinsockInit {
    WinsockInit() {
        WSADATA d;
        ok = WSAStartup(MAKEWORD(2, 2), &d) == 0;
    }
    bool ok = false;
};
// Function-local static: WSAStartup runs once, on the first resolve, and its outcome is reused by
// every later call, so a failed start is never retried.
bool sockets_ready() {
    static WinsockInit init;
    return init.ok;
}
std::string resolver_error(int rc) {
    // gai_strerrorA is not thread-safe on Windows; take the system message.
    char buf[512] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(rc), 0, buf, sizeof buf, nullptr);
    std::string s(buf, n);
    // Trailing newlines, spaces and the final dot are trimmed. When FormatMessage returns 0
    // characters, the text falls back to "error <rc>".
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return s.empty() ? "error " + std::to_string(rc) : s;
}
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
void close_socket(Socket s) { ::close(s); }
constexpr int kShutBoth = SHUT_RDWR;
bool set_nonblocking(Socket s) {
    int fl = fcntl(s, F_GETFL, 0);
    return fl >= 0 && fcntl(s, F_SETFL, fl | O_NONBLOCK) == 0;
}
bool connect_in_progress() { return errno == EINPROGRESS; }
int poll_one(pollfd* p, int ms) { return ::poll(p, 1, ms); }
bool interrupted() { return errno == EINTR; }
bool sockets_ready() { return true; }
std::string resolver_error(int rc) {
    // EAI_SYSTEM puts the real reason in errno rather than in the return code.
    if (rc == EAI_SYSTEM) return std::strerror(errno);
    return gai_strerror(rc);
}
#endif

// Owns the socket. The destructor shuts down both directions and closes it, discarding the
// shutdown result.
class OpenConnection final : public Connection {
public:
    explicit OpenConnection(Socket s) : s_(s) {}
    ~OpenConnection() override {
        (void)::shutdown(s_, kShutBoth);
        close_socket(s_);
    }

private:
    Socket s_;
};

// Yields an empty string for families other than IPv4/IPv6, or when inet_ntop fails.
std::string ip_text(const sockaddr* sa) {
    char buf[INET6_ADDRSTRLEN] = {};
    const void* src = nullptr;
    if (sa->sa_family == AF_INET)
        src = &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr;
    else if (sa->sa_family == AF_INET6)
        src = &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (!src || !inet_ntop(sa->sa_family, src, buf, sizeof buf)) return {};
    return buf;
}

class SystemNetwork final : public Network {
public:
    Result<std::vector<SocketAddress>> resolve(std::string_view host, std::uint16_t port) override {
        if (!sockets_ready()) return fail("sockets unavailable");
        // The resolver takes C strings: a NUL would silently cut the name short.
        if (host.find('\0') != std::string_view::npos) return fail("host name contains a NUL character");
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* res = nullptr;
        const std::string h(host);
        const std::string service = std::to_string(port);
        // A literal address is taken as it is; only names go to the resolver.
        hints.ai_flags = AI_NUMERICSERV;
        in6_addr probe6;
        in_addr probe4;
        // inet_pton returns 1 only for a complete literal, so AI_NUMERICHOST is set only when the
        // whole host string is an IPv4 or IPv6 address.
        if (inet_pton(AF_INET, h.c_str(), &probe4) == 1 || inet_pton(AF_INET6, h.c_str(), &probe6) == 1)
            hints.ai_flags |= AI_NUMERICHOST;
        int rc = getaddrinfo(h.c_str(), service.c_str(), &hints, &res);
        if (rc != 0) return fail(resolver_error(rc));
        std::vector<SocketAddress> out;
        // Keeps IPv4/IPv6 entries in resolver order. native holds the raw sockaddr bytes with
        // their exact length, which connect copies back. The list can still come out empty.
        for (addrinfo* a = res; a; a = a->ai_next) {
            if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
            out.push_back({ip_text(a->ai_addr),
                           std::string(reinterpret_cast<const char*>(a->ai_addr), a->ai_addrlen)});
        }
        // Freed before returning; out holds its own copies of the addresses.
        freeaddrinfo(res);
        return out;
    }

    std::unique_ptr<Connection> connect(const SocketAddress& addr, std::chrono::nanoseconds timeout) override {
        // The two size checks ensure the memcpy fits in sockaddr_storage and covers at least a
        // sockaddr with its family field.
        if (addr.native.size() < sizeof(sockaddr)) return nullptr;
        sockaddr_storage ss{};
        if (addr.native.size() > sizeof ss) return nullptr;
        std::memcpy(&ss, addr.native.data(), addr.native.size());
        const auto* sa = reinterpret_cast<const sockaddr*>(&ss);
        Socket s = ::socket(sa->sa_family, SOCK_STREAM, IPPROTO_TCP);
        if (s == kNoSocket) return nullptr;
        // Non-blocking, so connect returns at once and poll can bound the wait by the timeout.
        if (!set_nonblocking(s)) {
            close_socket(s);
            return nullptr;
        }
        // An immediate success is possible and skips polling.
        if (::connect(s, sa, static_cast<socklen_t>(addr.native.size())) == 0) return std::make_unique<OpenConnection>(s);
        if (!connect_in_progress()) {
            close_socket(s);
            return nullptr;
        }
        // The deadline uses steady_clock directly, not the injected Clock.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            // Rounding up keeps a remaining 0.3 ms as a 1 ms poll instead of a 0 ms poll that
            // returns at once.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{};
            p.fd = s;
            p.events = POLLOUT;
            int n = poll_one(&p, static_cast<int>(left.count()));
            // An interrupted poll retries with the time that is left.
            if (n < 0 && interrupted()) continue;
            if (n <= 0) break;
            int err = 0;
            socklen_t len = sizeof err;
            // A writable socket can still have failed (e.g. refused); SO_ERROR holds the outcome
            // of the connect.
            if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0 || err != 0) break;
            return std::make_unique<OpenConnection>(s);
        }
        // Time-out, poll error and connect error all close the socket here.
        close_socket(s);
        return nullptr;
    }
};

class SystemClock final : public Clock {
public:
    // Measured from steady_clock's epoch, so only differences between readings mean anything.
    std::chrono::nanoseconds now() override { return std::chrono::steady_clock::now().time_since_epoch(); }
    void sleep(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

// Function-local statics: one instance each for the life of the process.
Network& system_network() {
    static SystemNetwork net;
    return net;
}

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

}  // namespace tolv::netcheck
