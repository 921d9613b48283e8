/*
 * Gives the account tests real loopback peers. HeldPort binds a TCP socket and reads back the port
 * the kernel picked. raw_exchange and raw_get send bytes exactly as given and split the answer
 * into status line, header lines and body. RawPeer serves one canned answer on its own HeldPort
 * from a background thread and keeps the request head it received. ServicePeer runs an
 * httplib::Server whose handlers first append each request to a mutex-guarded list, which
 * requests() copies out. wait_for_file polls a file until a predicate accepts its content or a
 * deadline passes.
 */
#pragma once
// Real peers on loopback for the account tests: a community-service server
// (cpp-httplib) that records what it receives, and raw sockets for checks on
// the exact bytes of a request or an answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace tolv::test {

// A TCP socket on addr:port (0: any free port), listening or only bound.
class HeldPort {
public:
    // With port 0 the kernel chooses a free port, so the real number is only known after
    // getsockname below. SO_REUSEADDR lets a port that was just closed be bound again.
    explicit HeldPort(const char* addr = "127.0.0.1", std::uint16_t port = 0, bool listening = true) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, addr, &a.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind failed");
        // With listening false the port stays taken but never accepts, so a test can hold an
        // address that nothing answers on.
        if (listening && ::listen(fd_, 8) != 0) throw std::runtime_error("listen failed");
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        // port() reports this value, so a constructor given 0 still yields a usable port number.
        port_ = ntohs(a.sin_port);
    }
    ~HeldPort() { release(); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    std::uint16_t port() const { return port_; }
    int fd() const { return fd_; }
    // Setting fd_ to -1 makes a second call, including the one from the destructor, do nothing; a
    // test can call it early to free the port while the object lives.
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Returns a connected socket the caller must close, or -1 after closing the socket itself when
// connect fails.
inline int connect_tcp(const char* addr, std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, addr, &a.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct RawResponse {
    bool connected = false;
    std::string status_line;
    std::vector<std::string> headers;  // "Name: value" as sent
    std::string body;
    // Matches the text before the first colon case-insensitively and returns the first hit,
    // dropping one space after the colon. For example, "Content-Length: 16" asked for as
    // "content-length" gives "16". A missing header and an empty value both give "", which is why
    // has_header exists.
    std::string header(const std::string& name) const {
        for (const auto& h : headers) {
            auto c = h.find(':');
            if (c == std::string::npos) continue;
            std::string n = h.substr(0, c);
            bool same = n.size() == name.size();
            for (std::size_t i = 0; same && i < n.size(); ++i)
                same = std::tolower(static_cast<unsigned char>(n[i])) == std::tolower(static_cast<unsigned char>(name[i]));
            if (same) return h.substr(c + 1 + (c + 1 < h.size() && h[c + 1] == ' ' ? 1 : 0));
        }
        return {};
    }
    // The colon must follow the name directly, so "Content-Lengthy: 1" does not count as
    // "Content-Length".
    bool has_header(const std::string& name) const {
        for (const auto& h : headers)
            if (h.size() > name.size() && h[name.size()] == ':' &&
                std::equal(name.begin(), name.end(), h.begin(),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
                return true;
        return false;
    }
};

// Sends `request` as it stands and reads the answer until the server closes.
inline RawResponse raw_exchange(std::uint16_t port, const std::string& request, const char* addr = "127.0.0.1") {
    // When the connection fails, connected stays false and every other field is empty.
    RawResponse r;
    int fd = connect_tcp(addr, port);
    if (fd < 0) return r;
    r.connected = true;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string all;
    char buf[4096];
    // Reads until the peer closes or recv fails, so this only returns for servers that close the
    // connection after answering.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    // Without a blank line the whole input counts as head, since substr with npos takes
    // everything, and the body is empty.
    auto end = all.find("\r\n\r\n");
    std::string head = all.substr(0, end);
    r.body = end == std::string::npos ? "" : all.substr(end + 4);
    std::istringstream in(head);
    std::string line;
    // getline splits only on LF, so each line's trailing CR is removed by hand.
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    r.status_line = line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        r.headers.push_back(line);
    }
    return r;
}

inline RawResponse raw_get(std::uint16_t port, const std::string& target, const char* addr = "127.0.0.1") {
    // Connection: close makes the server end the connection, which is what lets the read loop in
    // raw_exchange finish.
    return raw_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", addr);
}

// One HTTP request as a raw peer received it: every byte of the head.
struct RawPeer {
    // The thread accepts one connection and reads only up to the blank line ending the head. It
    // sends the answer and shuts down its write side so the client sees end of stream. It then
    // drains until the client closes, because closing with unread bytes can reset the connection
    // and lose the answer at the client. Every member already exists when the thread starts:
    // thread_ is assigned in the body, after all members are initialised.
    explicit RawPeer(std::string answer) : answer_(std::move(answer)) {
        thread_ = std::thread([this] {
            int c = ::accept(listener_fd(), nullptr, nullptr);
            if (c < 0) return;
            std::string got;
            char buf[4096];
            while (got.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
            }
            ::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            ::shutdown(c, SHUT_WR);
            while (::recv(c, buf, sizeof buf, 0) > 0) {
            }
            ::close(c);
            std::lock_guard lk(mu_);
            // The stored head keeps its closing CRLF CRLF. It is written under mu_ because head()
            // reads it from another thread.
            head_ = got.substr(0, got.find("\r\n\r\n") + 4);
        });
    }
    // If a request was already accepted, join waits for that client to close; shutting down the
    // listener only frees a thread still blocked in accept.
    ~RawPeer() {
        if (thread_.joinable()) {
            // Unblocks accept when no request came.
            ::shutdown(listener_fd(), SHUT_RDWR);
            thread_.join();
        }
    }
    std::uint16_t port() const { return held_.port(); }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }
    // The head received; waits for the peer to finish its one exchange.
    std::string head() {
        if (thread_.joinable()) thread_.join();
        std::lock_guard lk(mu_);
        return head_;
    }

private:
    int listener_fd() const { return held_.fd(); }
    // Declared before thread_, so it is bound and listening before the accept thread can run.
    HeldPort held_;
    std::string answer_;
    std::mutex mu_;
    std::string head_;
    std::thread thread_;
};

struct Recorded {
    std::string method;
    std::string path;
    std::string body;
    httplib::Headers headers;
    // get returns "" both for a missing header and for an empty one; has tells the two apart.
    bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
    std::string get(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

// The community service on loopback. Register handlers with `on`, then
// `start`; every request that reaches a handler is recorded first.
class ServicePeer {
public:
    explicit ServicePeer(std::string addr = "127.0.0.1", int port = 0) : addr_(std::move(addr)) {
        // bind_to_any_port returns the chosen port, or a non-positive value on failure; a fixed
        // port maps a failed bind to -1. Either failure throws below.
        port_ = port == 0 ? svr_.bind_to_any_port(addr_) : (svr_.bind_to_port(addr_, port) ? port : -1);
        if (port_ <= 0) throw std::runtime_error("service peer could not bind");
    }
    ~ServicePeer() {
        // stop must come before join, because listen_after_bind blocks until the server stops.
        // Without start there is no thread to join.
        svr_.stop();
        if (thread_.joinable()) thread_.join();
    }
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    void on(const std::string& method, const std::string& path, Handler h) {
        // Recording happens before the user handler runs, so a request is listed even if the
        // handler fails. Any method other than "GET" is registered as POST.
        auto wrapped = [this, h](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lk(mu_);
                recorded_.push_back({req.method, req.path, req.body, req.headers});
            }
            h(req, res);
        };
        if (method == "GET")
            svr_.Get(path, wrapped);
        else
            svr_.Post(path, wrapped);
    }
    // The listening socket exists since construction; connections queue
    // until the loop takes them. Returns once the loop runs, so that `stop`
    // in the destructor always reaches it.
    void start() {
        thread_ = std::thread([this] { svr_.listen_after_bind(); });
        // Polls every millisecond for up to ten seconds; on timeout it throws, and the destructor
        // still stops and joins the thread.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!svr_.is_running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!svr_.is_running()) throw std::runtime_error("service peer did not start");
    }
    int port() const { return port_; }
    std::string base_url() const { return "http://" + addr_ + ":" + std::to_string(port_); }
    // Returns a copy taken under the lock, so callers can inspect it while handlers may still be
    // appending.
    std::vector<Recorded> requests() {
        std::lock_guard lk(mu_);
        return recorded_;
    }

private:
    std::string addr_;
    httplib::Server svr_;
    int port_ = -1;
    std::thread thread_;
    std::mutex mu_;
    std::vector<Recorded> recorded_;
};

// Waits until `file` holds a line that ends the way `done` says; readiness,
// not a guess of how long a child process takes.
inline std::string wait_for_file(const std::filesystem::path& file, const std::function<bool(const std::string&)>& done,
                                 std::chrono::seconds limit = std::chrono::seconds(20)) {
    // Rereads the whole file on each pass, five milliseconds apart. A file that does not exist yet
    // reads as an empty string. On timeout the last content is returned whether or not done
    // accepted it, so callers must check it themselves.
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::ifstream in(file);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string s = ss.str();
        if (done(s)) return s;
        if (std::chrono::steady_clock::now() > until) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace tolv::test
