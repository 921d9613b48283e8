#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "mod_env.hpp"
#include "mods/install.hpp"

using namespace tolv;
using namespace tolv::test;

namespace {

// True when nobody holds the mod lock: taking it without waiting succeeds.
bool mod_lock_is_free(const ModEnv& env) {
    const auto file = env.root.native(std::string(kApp) + "\\.tolvanique\\mods.lock");
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// A server that holds a request open until the test lets it go, so a
// stalled answer never outlives the test.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    // Waits up to `step` for the gate; true once it is open.
    bool wait(std::chrono::milliseconds step) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, step, [&] { return open; });
    }
    void release() {
        {
            std::lock_guard lock(mu);
            open = true;
        }
        cv.notify_all();
    }
};

// Catalogue downloads under the mod lock: a server that trickles, stalls or
// never answers is given up once fewer than the minimum rate arrive over a
// stretch, with a Spanish answer, nothing left behind and the lock free; a
// slow but steady one is waited for.
TEST(ModDownload, TooSlowIsGivenUpAndSteadyIsWaitedFor) {
    Gate gate;  // outlives the server: its handlers wait on it
    LoopbackServer srv;
    const std::string steady_body = zipfix::noise(64 * 4096);
    // A few bytes, then 16 more every 50 ms: 320 bytes a second.
    srv.svr().Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/zip", [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset == 0) return sink.write("PK\x03\x04", 4);
            if (gate.wait(std::chrono::milliseconds(50))) return false;
            return sink.write("0123456789abcdef", 16);
        });
    });
    // A few bytes, then nothing.
    srv.svr().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/zip", [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset == 0) return sink.write("PK", 2);
            while (!gate.wait(std::chrono::milliseconds(50)))
                if (!sink.is_writable()) return false;
            return false;
        });
    });
    // Connected, but no answer at all.
    srv.svr().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
        while (!gate.wait(std::chrono::milliseconds(50))) {
        }
        res.set_content("late", "application/zip");
    });
    // 4 KiB every 30 ms for about two seconds: far above the minimum.
    srv.svr().Get("/steady", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(steady_body.size(), "application/zip",
                                 [&](std::size_t off, std::size_t, httplib::DataSink& sink) {
                                     if (off > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
                                     return sink.write(steady_body.data() + off, 4096);
                                 });
    });

    const mods::DownloadLimits limits{.connect_timeout_s = 5, .stall_timeout_s = 1, .max_bytes = 1 << 20,
                                      .max_redirects = 5, .min_bytes_per_s = 4096};
    const std::string too_slow =
        "La descarga es demasiado lenta o se detuvo (menos de 4 KB/s durante 1 s). Revisa tu conexión y vuelve a "
        "intentarlo.";
    struct Case {
        const char* path;
        bool ok;
    } cases[] = {{"/trickle", false}, {"/stall", false}, {"/silent", false}, {"/steady", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ModEnv env;
        const mods::InstallReq req{"m", "M", "1", srv.url(c.path), "", "mods"};
        auto r = mods::download_archive(env.host(), req.url, mods::prepare_archive_target(env.host(), req), limits);
        if (c.ok) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(env.read(".tolvanique\\_tmp_install\\archive.zip"), steady_body);
            EXPECT_FALSE(mod_lock_is_free(env));  // kept for the install that follows
            r->lock.reset();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), too_slow);
            EXPECT_FALSE(env.exists(".tolvanique\\_tmp_install"));
        }
        EXPECT_TRUE(mod_lock_is_free(env));
    }
    gate.release();
}

}  // namespace
