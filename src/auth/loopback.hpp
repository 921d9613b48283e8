#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for the sign-in redirect. Written on
// plain sockets so the request target reaches us exactly as the browser sent
// it (no decoding, no normalisation). One request per connection: every
// answer closes its connection.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace tolv::auth {

// One received request head. Owns its connection until answered.
class LoopbackRequest {
public:
    LoopbackRequest(std::string m, std::string t, int fd) : method(std::move(m)), target(std::move(t)), fd_(fd) {}
    LoopbackRequest(LoopbackRequest&& o) noexcept : method(std::move(o.method)), target(std::move(o.target)), fd_(o.fd_) {
        o.fd_ = -1;
    }
    LoopbackRequest& operator=(LoopbackRequest&&) = delete;
    ~LoopbackRequest();

    std::string method;
    std::string target;  // path and query, as sent

    // Answers and closes the connection. `content_type` empty: no
    // Content-Type header. An error (peer gone) is returned; callers may
    // ignore it.
    Result<void> respond(int status, std::string_view content_type, std::string_view body);

private:
    int fd_ = -1;
};

class LoopbackServer {
public:
    // Listens on 127.0.0.1:port only. Error: the system's text.
    static Result<std::unique_ptr<LoopbackServer>> bind(std::uint16_t port);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const { return port_; }

    struct Timeout {};
    struct Failure {
        std::string text;
    };
    using Event = std::variant<LoopbackRequest, Timeout, Failure>;

    // Waits at most `slice` for the next complete request head.
    Event recv_timeout(std::chrono::milliseconds slice);

    // Closes the listener and every connection not yet handed out.
    void stop();

private:
    LoopbackServer(int fd, std::uint16_t port) : listen_fd_(fd), port_(port) {}

    struct Conn {
        int fd;
        std::string buf;
        std::chrono::steady_clock::time_point since;
    };
    void drop(std::size_t i);

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<Conn> conns_;
};

}  // namespace tolv::auth
