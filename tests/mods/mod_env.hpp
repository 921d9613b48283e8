#pragma once
// A fresh emulated machine with FiveM's data folder, a tasklist that says
// whether FiveM runs, and a loopback HTTP server for archive downloads.
#include <httplib.h>

#include <map>
#include <string>
#include <thread>

#include "support/temp_root.hpp"
#include "zip/fixtures.hpp"

namespace tolv::test {

inline constexpr const char* kApp = "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app";

class ModEnv {
public:
    ModEnv() {
        root.mkdir(kApp);
        fivem_running(false);
    }
    host::EmulatedHost& host() { return root.host(); }
    void fivem_running(bool on) {
        root.tool("tasklist", on ? "echo '\"FiveM.exe\",\"4242\",\"Console\",\"1\",\"512,000 K\"'" : "echo 'INFO: No tasks are running which match the specified criteria.'");
    }
    std::string app_path(std::string_view rel) const { return std::string(kApp) + "\\" + std::string(rel); }
    void write(std::string_view rel, std::string_view bytes) { root.write(app_path(rel), bytes); }
    std::string read(std::string_view rel) const { return root.read(app_path(rel)); }
    bool exists(std::string_view rel) const { return root.exists(app_path(rel)); }
    std::string manifest() const { return read(".tolvanique\\mods.json"); }

    TempRoot root;
};

// An in-process HTTP server on 127.0.0.1 with a free port. Bound before the
// constructor returns, so requests queue until the accept loop runs.
class Loopback {
public:
    Loopback() {
        port_ = server.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server.listen_after_bind(); });
    }
    ~Loopback() {
        // stop() only ends an accept loop that has started.
        while (!server.is_running()) std::this_thread::yield();
        server.stop();
        thread_.join();
    }
    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }
    // Serves `body` at `path` with status 200.
    void file(const std::string& path, std::string body, std::string type = "application/zip") {
        server.Get(path, [body = std::move(body), type](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, type.c_str());
        });
    }

    httplib::Server server;

private:
    int port_ = 0;
    std::thread thread_;
};

}  // namespace tolv::test
