// Mod archives against the tools a player would otherwise use, in one run:
//   extraction of (a) four large Deflate files and (b) ~30,000 small files,
//     ours vs `bsdtar -xf` and `unzip -q` (goals: a >= 1.5x bsdtar, b >= 1x);
//   SHA-256 of the large archive vs `openssl dgst -sha256` (goal: <= 1.1x its time);
//   the whole catalogue install from a loopback server vs
//     `curl -o && sha256sum -c && unzip && cp -r` (goal: faster).
// Prints every time and ratio; exits 1 when a goal is missed.
//
//   bench_mods [--work DIR] [--runs N] [--large-mib N] [--small-files N]
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/emulated/emulated_host.hpp"
#include "mods/extract.hpp"
#include "mods/install.hpp"
#include "util/text.hpp"
#include "zip/fixtures.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tolv;
using namespace tolv::test::zipfix;

namespace {

struct Options {
    fs::path work;
    int runs = 3;
    std::size_t large_mib = 256;
    std::size_t small_files = 30000;
};

// Mixed content: three quarters noise, one quarter text, in 64 KiB blocks,
// roughly what mod packs compress to.
std::string mixed(std::size_t n, std::uint64_t seed) {
    std::string out(n, '\0');
    std::uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    static const char* words[] = {"vehicle ", "texture ", "stream ", "handling ", "meta ", "ytd ", "yft ", "lod "};
    for (std::size_t i = 0; i < n; i += 65536) {
        const std::size_t end = std::min(n, i + 65536);
        const bool text = ((i / 65536) % 4) == 3;
        for (std::size_t k = i; k < end;) {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            if (text) {
                const char* w = words[s % 8];
                for (; *w && k < end; ++w) out[k++] = *w;
            } else {
                for (int b = 0; b < 8 && k < end; ++b) out[k++] = static_cast<char>(s >> (b * 8));
            }
        }
    }
    return out;
}

// Deflates entries on every core.
std::vector<RawEntry> deflate_all(std::size_t count, const std::function<std::pair<std::string, std::string>(std::size_t)>& make) {
    std::vector<RawEntry> out(count);
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
        pool.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < count;) {
                auto [name, data] = make(i);
                out[i] = deflate_entry(name, data);
            }
        });
    pool.clear();
    return out;
}

// The archives served on 127.0.0.1, as the catalogue's host would.
class Server {
public:
    Server() {
        port_ = srv_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { srv_.listen_after_bind(); });
    }
    ~Server() {
        while (!srv_.is_running()) std::this_thread::yield();
        srv_.stop();
        thread_.join();
    }
    void file(const std::string& path, const std::string& body) {
        srv_.Get(path, [&body](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(body.size(), "application/zip",
                                     [&body](std::size_t off, std::size_t len, httplib::DataSink& sink) {
                                         return sink.write(body.data() + off, std::min<std::size_t>(len, 1 << 20));
                                     });
        });
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    httplib::Server srv_;
    int port_ = 0;
    std::thread thread_;
};

double seconds(const std::function<void()>& fn) {
    auto t0 = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void sh(const std::string& cmd) {
    std::fflush(stdout);
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
        std::exit(2);
    }
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// Best of `runs`, with `reset` (untimed) before each.
double best(int runs, const std::function<void()>& reset, const std::function<void()>& fn) {
    double b = 1e18;
    for (int i = 0; i < runs; ++i) {
        reset();
        b = std::min(b, seconds(fn));
    }
    return b;
}

bool report(const char* what, double ours, double ref, const char* ref_name, double goal, bool higher_is_better) {
    const double ratio = higher_is_better ? ref / ours : ours / ref;
    const bool ok = higher_is_better ? ratio >= goal : ratio <= goal;
    std::printf("%-34s ours %7.3f s  %-8s %7.3f s  ratio %5.2f  goal %s %.2f  %s\n", what, ours, ref_name, ref,
                ratio, higher_is_better ? ">=" : "<=", goal, ok ? "ok" : "MISSED");
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    o.work = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    o.work /= "tolv-bench-mods-" + std::to_string(::getpid());
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--work") o.work = argv[i + 1];
        else if (a == "--runs") o.runs = std::atoi(argv[i + 1]);
        else if (a == "--large-mib") o.large_mib = std::strtoull(argv[i + 1], nullptr, 10);
        else if (a == "--small-files") o.small_files = std::strtoull(argv[i + 1], nullptr, 10);
        else {
            std::fprintf(stderr, "usage: bench_mods [--work DIR] [--runs N] [--large-mib N] [--small-files N]\n");
            return 2;
        }
    }
    const fs::path root = o.work / "root";
    fs::create_directories(root / "c");
    host::EmulatedHost host(root);

    std::printf("generating archives in %s ...\n", o.work.c_str());
    std::fflush(stdout);
    const std::string large = build_zip(deflate_all(4, [&](std::size_t i) {
        return std::pair{"stream/big" + std::to_string(i) + ".rpf", mixed(o.large_mib << 20, i + 1)};
    }));
    const std::string small = build_zip(deflate_all(o.small_files, [&](std::size_t i) {
        const std::size_t size = 1024 + (i * 7919) % (40 * 1024);
        return std::pair{"pack/d" + std::to_string(i % 300) + "/f" + std::to_string(i) + ".ytd", mixed(size, i + 100)};
    }));
    write_native(root / "c" / "large.zip", large);
    write_native(root / "c" / "small.zip", small);
    std::printf("large.zip %.0f MB (4 entries), small.zip %.0f MB (%zu entries)\n", large.size() / 1e6,
                small.size() / 1e6, o.small_files);

    bool ok = true;
    const fs::path out = root / "c" / "out";
    auto clear_out = [&] {
        fs::remove_all(out);
        fs::create_directories(out);
    };
    struct Case {
        const char* name;
        const char* file;
        double goal;
    };
    for (const Case c : {Case{"extract (a) 4 large files", "large.zip", 1.5}, Case{"extract (b) small files", "small.zip", 1.0}}) {
        const fs::path zip = root / "c" / c.file;
        const std::string win = std::string("C:\\") + c.file;
        const double ours = best(o.runs, clear_out, [&] {
            auto f = host.open_read(win);
            if (!f) std::exit(2);
            mods::HostFileSource src(std::move(*f));
            if (auto r = mods::extract_zip(host, src, "C:\\out"); !r) {
                std::fprintf(stderr, "extract failed: %s\n", r.error().c_str());
                std::exit(2);
            }
        });
        const double bsdtar = best(o.runs, clear_out, [&] { sh("bsdtar -xf " + q(zip) + " -C " + q(out)); });
        const double unzip = best(o.runs, clear_out, [&] { sh("unzip -q -o " + q(zip) + " -d " + q(out)); });
        ok &= report(c.name, ours, bsdtar, "bsdtar", c.goal, true);
        std::printf("%-34s ours %7.3f s  %-8s %7.3f s  ratio %5.2f\n", "", ours, "unzip", unzip, unzip / ours);
    }

    {
        const fs::path zip = root / "c" / "large.zip";
        const double ours = best(o.runs, [] {}, [&] { (void)mods::sha256(large); });
        const double ssl = best(o.runs, [] {}, [&] { sh("openssl dgst -sha256 " + q(zip) + " > /dev/null"); });
        ok &= report("sha-256 of large.zip", ours, ssl, "openssl", 1.1, false);
    }

    {
        Server srv;
        srv.file("/small.zip", small);
        srv.file("/large.zip", large);
        const std::string app = "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app";
        const fs::path app_native = root / "c/Users/player/AppData/Local/FiveM/FiveM.app";
        const fs::path pipe = o.work / "pipe";
        for (const char* file : {"small.zip", "large.zip"}) {
            const std::string& bytes = std::string(file) == "small.zip" ? small : large;
            const std::string sum = text::hex_lower(mods::sha256(bytes));
            auto reset = [&] {
                fs::remove_all(app_native);
                fs::create_directories(app_native);
                fs::remove_all(pipe);
                fs::create_directories(pipe);
            };
            const double ours = best(o.runs, reset, [&] {
                mods::InstallReq req{"bench", "Bench", "1", srv.url(std::string("/") + file), sum, "mods"};
                auto body = mods::download_archive(host, req.url, mods::prepare_archive_target(host, req));
                if (!body) std::exit(2);
                if (auto r = mods::install_downloaded_mod(host, req, *body); !r) {
                    std::fprintf(stderr, "install failed: %s\n", r.error().c_str());
                    std::exit(2);
                }
            });
            const fs::path dl = pipe / "dl.zip";
            const std::string cmd = "curl -sf -o " + q(dl) + " " + srv.url(std::string("/") + file) + " && echo '" + sum +
                                    "  " + dl.string() + "' | sha256sum -c --quiet && unzip -q -o " + q(dl) + " -d " +
                                    q(pipe / "x") + " && mkdir -p " + q(app_native / "mods") + " && cp -r " +
                                    q(pipe / "x") + "/. " + q(app_native / "mods") + "/";
            const double ref = best(o.runs, reset, [&] { sh(cmd); });
            const std::string what = std::string("install_mod ") + file;
            ok &= report(what.c_str(), ours, ref, "pipeline", 1.0, true);
        }
    }

    fs::remove_all(o.work);
    return ok ? 0 : 1;
}
