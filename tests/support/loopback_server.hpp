#pragma once
// An HTTP server on 127.0.0.1 for tests, on a port of its own choosing.
// The accept loop is running when the constructor returns, so stopping it
// in the destructor can never be lost.
#include <httplib.h>

#include <string>
#include <string_view>
#include <thread>

namespace tolv::test {

class LoopbackServer {
public:
    LoopbackServer() {
        port_ = svr_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { svr_.listen_after_bind(); });
        while (!svr_.is_running()) std::this_thread::yield();
    }
    ~LoopbackServer() {
        svr_.stop();
        thread_.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    httplib::Server& svr() { return svr_; }
    int port() const { return port_; }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    // Serves `body` at `path` for GET.
    void serve(const std::string& path, std::string body, int status = 200,
               std::string type = "application/octet-stream") {
        svr_.Get(path, [body = std::move(body), status, type](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, type);
        });
    }

private:
    httplib::Server svr_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace tolv::test
