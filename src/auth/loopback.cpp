/*
 * Serves a minimal HTTP/1.1 endpoint on the loopback interface using nonblocking sockets and poll.
 * recv_timeout accepts connections and buffers each one until its request head ends. It hands the
 * first complete head out as a LoopbackRequest that takes over the socket, and the server forgets
 * that connection; respond writes one answer and closes it. Idle, oversized or malformed
 * connections are dropped or answered 400 inside the server, so the caller only sees requests,
 * timeouts or failures.
 */
#include "auth/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tolv::auth {
namespace {

using Clock = std::chrono::steady_clock;

// A browser sends its whole request head at once; anything slower or larger
// is not a browser following our redirect.
constexpr std::size_t kMaxHead = 16 * 1024;
// A connection that has not finished its head within this time is closed. At most kMaxConns
// connections are held, and the oldest is dropped to admit a new one.
constexpr auto kConnIdle = std::chrono::seconds(10);
constexpr std::size_t kMaxConns = 32;

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        default: return "Unknown";
    }
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE
        // that would end the process.
        ssize_t w = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
}

// The end of the head: "\r\n\r\n" (or bare "\n\n" from lenient clients).
std::size_t head_end(const std::string& buf) {
    auto a = buf.find("\r\n\r\n");
    auto b = buf.find("\n\n");
    // npos is the largest size_t, so min picks whichever terminator appears first, or npos when
    // neither is present.
    return std::min(a, b);
}

}  // namespace

LoopbackRequest::~LoopbackRequest() {
    if (fd_ >= 0) ::close(fd_);
}

Result<void> LoopbackRequest::respond(int status, std::string_view content_type, std::string_view body) {
    if (fd_ < 0) return fail("the request was already answered");
    int fd = fd_;
    // fd_ is cleared before writing, so a second respond fails and the destructor never closes
    // this socket again.
    fd_ = -1;
    // Back to blocking writes, bounded so a stalled peer cannot hold the wait.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    if (!content_type.empty()) {
        out += "Content-Type: ";
        out += content_type;
        out += "\r\n";
    }
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    out += body;
    bool ok = send_all(fd, out);
    // errno is saved before shutdown and close, which may overwrite it.
    int e = errno;
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
    if (!ok) return fail(errno_text(e));
    return {};
}

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::bind(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(errno_text(errno));
    // Lets a new sign-in take the port while an earlier one's closed
    // connections linger in TIME_WAIT; Linux still refuses a second listener.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        int e = errno;
        ::close(fd);
        return fail(errno_text(e));
    }
    // The port actually bound (port 0 asks the system for a free one).
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port = ntohs(addr.sin_port);
    return std::unique_ptr<LoopbackServer>(new LoopbackServer(fd, port));
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::stop() {
    while (!conns_.empty()) drop(conns_.size() - 1);
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
}

void LoopbackServer::drop(std::size_t i) {
    ::close(conns_[i].fd);
    conns_.erase(conns_.begin() + static_cast<std::ptrdiff_t>(i));
}

LoopbackServer::Event LoopbackServer::recv_timeout(std::chrono::milliseconds slice) {
    if (listen_fd_ < 0) return Failure{"the server is stopped"};
    const auto deadline = Clock::now() + slice;
    for (;;) {
        auto now = Clock::now();
        // Forget connections that never finished their head.
        for (std::size_t i = conns_.size(); i-- > 0;)
            if (now - conns_[i].since >= kConnIdle) drop(i);
        if (now >= deadline) return Timeout{};

        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // The poll wait is cut to the earliest idle expiry so stale connections are dropped on
        // time. It is at least 1 ms, so an expiry already reached never becomes a zero-timeout
        // spin.
        for (const auto& c : conns_)
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(c.since + kConnIdle - now));
        std::vector<pollfd> fds;
        fds.push_back({listen_fd_, POLLIN, 0});
        for (const auto& c : conns_) fds.push_back({c.fd, POLLIN, 0});
        int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(wait.count(), 1)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failure{errno_text(errno)};
        }
        // No events: the loop comes back to check idle connections and the deadline.
        if (n == 0) continue;

        if (fds[0].revents & (POLLERR | POLLNVAL)) return Failure{"the listening socket failed"};

        // Connections first, newest last; indices shift when one is dropped,
        // so walk backwards.
        for (std::size_t k = fds.size() - 1; k >= 1; --k) {
            if (!fds[k].revents) continue;
            // fds[k] belongs to conns_[k - 1], because the listener holds fds[0].
            std::size_t i = k - 1;
            Conn& c = conns_[i];
            char buf[4096];
            ssize_t r = ::recv(c.fd, buf, sizeof buf, 0);
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            // r == 0 means the peer closed before finishing its head.
            if (r <= 0) {
                drop(i);
                continue;
            }
            c.buf.append(buf, static_cast<std::size_t>(r));
            std::size_t end = head_end(c.buf);
            if (end == std::string::npos) {
                if (c.buf.size() > kMaxHead) drop(i);
                continue;
            }
            // Only the request line is parsed; the headers after it are ignored. The connection
            // leaves conns_ before its socket is wrapped, so ownership passes to exactly one
            // LoopbackRequest.
            std::string line = c.buf.substr(0, c.buf.find('\n'));
            if (!line.empty() && line.back() == '\r') line.pop_back();
            int fd = c.fd;
            conns_.erase(conns_.begin() + static_cast<std::ptrdiff_t>(i));
            auto sp1 = line.find(' ');
            auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
            // "GET /callback?code=x HTTP/1.1" gives method "GET" and target "/callback?code=x". A
            // line with fewer than two spaces, or one starting with a space, gets a 400 and the
            // loop goes on.
            if (sp1 == std::string::npos || sp2 == std::string::npos || sp1 == 0) {
                LoopbackRequest bad("", "", fd);
                (void)bad.respond(400, "", "");
                continue;
            }
            return LoopbackRequest(line.substr(0, sp1), line.substr(sp1 + 1, sp2 - sp1 - 1), fd);
        }

        if (fds[0].revents & POLLIN) {
            for (;;) {
                // Every pending connection is accepted in one pass, stopping at EAGAIN;
                // ECONNABORTED, a client gone before accept, ends the pass the same way.
                int cfd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (cfd < 0) {
                    if (errno == EINTR) continue;
                    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) break;
                    return Failure{errno_text(errno)};
                }
                if (conns_.size() >= kMaxConns) drop(0);
                conns_.push_back({cfd, {}, Clock::now()});
            }
        }
    }
}

}  // namespace tolv::auth
