// Mod installs against the fastest standard tool for each step: bsdtar for
// unpacking, curl for fetching, openssl for SHA-256. Every case runs as its
// own process (ours: this program again, with --child), in rounds that
// change which side goes first; outputs go to tmpfs and are compared byte
// for byte afterwards. Each case prints min and median wall time of both
// sides, the ratio of the medians, CPU time and peak RSS. Goals (ratio of
// medians; exit status 1 when one is missed):
//   extract one 256 MiB Deflate entry                <= 1.0 x bsdtar -xf
//   extract 4 x 256 MiB Deflate                      <= 0.5 x bsdtar -xf, CPU <= 1 x bsdtar's
//   install_local_mod, same archive, end to end      <= 0.5 x bsdtar -xf, CPU <= 1.1 x bsdtar's
//   extract 30,000 small files, 100 per folder       <= 0.7 x bsdtar -xf
//   install_local_mod, those files, end to end       <= 1.0 x bsdtar -xf, CPU <= 2 x bsdtar's
//   extract N files of 4 KiB all in one folder       <= 1.0 x bsdtar -xf at 30k and 100k,
//                                                    cost per file at 100k <= 2 x that at 10k
//   download 4 x 256 MiB from a loopback server to   <= 1.1 x the faster of curl -o, then openssl
//   a file, SHA-256 as it arrives                    dgst -sha256, and curl | tee | openssl dgst
//   install_mod from a loopback server               4 x 256 MiB: peak RSS <= 64 MiB (the archive
//                                                    is never held); 30,000 files: <= 1.0 x curl -o,
//                                                    openssl dgst -sha256, bsdtar -xf into the folder
// Several large entries are unpacked on several threads, so their wall time
// needs spare cores; their CPU check says whether the work itself is as
// cheap as the reference's, cores or not. The small-file archives come in three
// layouts (100 consecutive per folder, all in one folder, round-robin over
// 300 folders); the round-robin one, the other sizes of the series and the
// memory of the 30,000-file install (its records grow with the number of
// files, not with their bytes) are shown without a goal.
//
//   bench_mods [--work DIR] [--runs N] [--large-mib N] [--small-files N] [--series N,N,...]
#include <httplib.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/emulated/emulated_host.hpp"
#include "mods/download.hpp"
#include "mods/extract.hpp"
#include "mods/install.hpp"
#include "mods/local.hpp"
#include "util/text.hpp"
#include "zip/fixtures.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tolv;
using namespace tolv::test::zipfix;

namespace {

constexpr const char* kApp = "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app";
constexpr double kMaxInstallRssMiB = 64;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_mods: %s\n", what.c_str());
    std::exit(2);
}

// ------------------------------------------------------------ our side

// One operation of ours, in a process of its own:
//   extract ROOT ZIP DEST | local ROOT ZIP | catalogue ROOT URL SHA | download ROOT URL FILE OUT
int child(int argc, char** argv) {
    if (argc < 5) die("child: missing arguments");
    const std::string op = argv[2];
    host::EmulatedHost host{fs::path(argv[3])};
    if (op == "extract" && argc == 6) {
        auto f = host.open_read(argv[4]);
        if (!f) die("open: " + f.error().text());
        mods::HostFileSource src(std::move(*f));
        if (auto r = mods::extract_zip(host, src, argv[5]); !r) die("extract: " + r.error());
    } else if (op == "local" && argc == 5) {
        if (auto r = mods::install_local_mod(host, argv[4], std::string("mods")); !r) die("local: " + r.error());
    } else if (op == "catalogue" && argc == 6) {
        mods::InstallReq req{"bench", "Bench", "1", argv[4], argv[5], "mods"};
        auto body = mods::download_archive(host, req.url, mods::prepare_archive_target(host, req));
        if (!body) die("download: " + body.error());
        if (auto r = mods::install_downloaded_mod(host, req, *body); !r) die("install: " + r.error());
    } else if (op == "download" && argc == 7) {
        // What install_mod does as the archive arrives: into a file, hashed.
        auto f = host.create_file(argv[5]);
        if (!f) die("create: " + f.error().text());
        auto r = mods::download(argv[4], f->get());
        auto* got = std::get_if<mods::Downloaded>(&r);
        if (!got) die("download failed");
        if (auto w = (*f)->finish(); !w) die("write: " + w.error().text());
        std::ofstream(argv[6]) << text::hex_lower(got->sha256) << "\n";
    } else {
        die("child: unknown operation " + op);
    }
    return 0;
}

// ------------------------------------------------------------ measuring

// One side's figures over the rounds.
struct Sample {
    std::vector<double> wall, cpu;
    double rss_mib = 0;  // highest of the rounds
};

double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Starts the measured processes. A process's peak RSS counts the memory of
// the process it was forked from, so they are not started from this one
// (which holds archives and a server) but from a helper forked at the very
// start, while this process was still small.
class Spawner {
public:
    Spawner() {
        int req[2], ans[2];
        if (::pipe(req) != 0 || ::pipe(ans) != 0) die("pipe");
        pid_ = ::fork();
        if (pid_ < 0) die("fork");
        if (pid_ == 0) {
            ::close(req[1]);
            ::close(ans[0]);
            serve(req[0], ans[1]);
            ::_exit(0);
        }
        ::close(req[0]);
        ::close(ans[1]);
        to_ = req[1];
        from_ = ans[0];
    }
    ~Spawner() {
        ::close(to_);
        ::close(from_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

    struct Result {
        double wall = 0, cpu = 0, rss_mib = 0;
        int status = 0;
    };

    // Runs argv[0] (found on PATH) and waits for it: wall time, CPU time and
    // peak RSS of it and every process it waited for.
    Result run(const std::vector<std::string>& argv) {
        std::string msg;
        for (const auto& a : argv) msg += a + '\0';
        const std::uint64_t n = msg.size();
        write_all(to_, &n, sizeof n);
        write_all(to_, msg.data(), msg.size());
        Result r;
        read_all(from_, &r, sizeof r);
        return r;
    }

private:
    static void write_all(int fd, const void* p, std::size_t n) {
        for (auto* c = static_cast<const char*>(p); n > 0;) {
            const ssize_t w = ::write(fd, c, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) die("spawner pipe");
            c += w;
            n -= static_cast<std::size_t>(w);
        }
    }
    static bool read_all(int fd, void* p, std::size_t n) {
        for (auto* c = static_cast<char*>(p); n > 0;) {
            const ssize_t r = ::read(fd, c, n);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            c += r;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    [[noreturn]] static void serve(int in, int out) {
        for (;;) {
            std::uint64_t n = 0;
            if (!read_all(in, &n, sizeof n)) ::_exit(0);
            std::string msg(n, '\0');
            if (!read_all(in, msg.data(), n)) ::_exit(0);
            std::vector<char*> a;
            for (std::size_t i = 0; i < msg.size(); i += std::strlen(&msg[i]) + 1) a.push_back(&msg[i]);
            a.push_back(nullptr);
            Result r;
            pid_t pid = 0;
            const auto t0 = Clock::now();
            if (::posix_spawnp(&pid, a[0], nullptr, nullptr, a.data(), environ) != 0) {
                r.status = -1;
            } else {
                struct rusage ru {};
                while (::wait4(pid, &r.status, 0, &ru) < 0 && errno == EINTR) {
                }
                r.wall = std::chrono::duration<double>(Clock::now() - t0).count();
                r.cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
                r.rss_mib = ru.ru_maxrss / 1024.0;
            }
            write_all(out, &r, sizeof r);
        }
    }
    pid_t pid_ = 0;
    int to_ = -1, from_ = -1;
};

Spawner* g_spawner = nullptr;

void run(const std::vector<std::string>& argv, Sample& s) {
    std::fflush(stdout);
    const auto r = g_spawner->run(argv);
    if (r.status != 0) {
        std::string cmd;
        for (const auto& x : argv) cmd += x + " ";
        die("failed: " + cmd);
    }
    s.wall.push_back(r.wall);
    s.cpu.push_back(r.cpu);
    s.rss_mib = std::max(s.rss_mib, r.rss_mib);
}

std::vector<std::string> sh(const std::string& cmd) { return {"/bin/sh", "-c", cmd}; }
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// One contender of a case: how its output place is made ready (untimed) and
// the command that is timed.
struct Side {
    std::string name;
    std::function<void()> reset;
    std::vector<std::string> argv;
};

struct Pair {
    Sample ours, ref;
    std::string ref_name;
};

// `runs` rounds of every side, each after its own reset; the side that goes
// first moves on by one each round, so none always runs first. With several
// references, the one with the lowest median is compared. The outputs of the
// last round stay to be compared.
Pair measure(int runs, const Side& ours, const std::vector<Side>& refs) {
    std::vector<const Side*> sides{&ours};
    for (const auto& r : refs) sides.push_back(&r);
    std::vector<Sample> got(sides.size());
    for (int i = 0; i < runs; ++i)
        for (std::size_t k = 0; k < sides.size(); ++k) {
            const std::size_t j = (static_cast<std::size_t>(i) + k) % sides.size();
            sides[j]->reset();
            run(sides[j]->argv, got[j]);
        }
    std::size_t best = 1;
    for (std::size_t j = 2; j < sides.size(); ++j)
        if (median_of(got[j].wall) < median_of(got[best].wall)) best = j;
    return {got[0], got[best], sides[best]->name};
}

bool g_ok = true;

void check(const std::string& what, bool ok) {
    g_ok &= ok;
    std::printf("%-46s %s\n", what.c_str(), ok ? "ok" : "MISSED");
}

std::string times(double x) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f x", x);
    return std::string(b);
}

// Ratio of the median wall times against `goal`; with `cpu_goal`, the ratio
// of the median CPU times too.
void report(const std::string& what, const Pair& p, std::optional<double> goal,
            std::optional<double> cpu_goal = std::nullopt) {
    const double ratio = median_of(p.ours.wall) / median_of(p.ref.wall);
    const bool ok = !goal || ratio <= *goal;
    g_ok &= ok;
    char goal_text[32] = "";
    if (goal) std::snprintf(goal_text, sizeof goal_text, "goal <= %.2f", *goal);
    std::printf("%-46s %6.3f / %6.3f s  %-8s %6.3f / %6.3f s  %5.2f  %-13s %s\n", what.c_str(), min_of(p.ours.wall),
                median_of(p.ours.wall), p.ref_name.c_str(), min_of(p.ref.wall), median_of(p.ref.wall), ratio, goal_text,
                goal ? (ok ? "ok" : "MISSED") : "");
    std::printf("%-46s   cpu %6.2f s / %6.2f s   peak RSS %7.1f MiB / %7.1f MiB\n", "", median_of(p.ours.cpu),
                median_of(p.ref.cpu), p.ours.rss_mib, p.ref.rss_mib);
    if (cpu_goal) {
        const double c = median_of(p.ours.cpu) / median_of(p.ref.cpu);
        char line[96];
        std::snprintf(line, sizeof line, "  its CPU <= %.3g x %s's (%s)", *cpu_goal, p.ref_name.c_str(), times(c).c_str());
        check(line, c <= *cpu_goal);
    }
}

// ------------------------------------------------------------ archives

// Deflates entries on every core; names are given later.
std::vector<RawEntry> deflate_all(std::size_t count, const std::function<std::string(std::size_t)>& make) {
    std::vector<RawEntry> out(count);
    std::atomic<std::size_t> next{0};
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
        pool.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < count;) out[i] = deflate_entry("", make(i));
        });
    pool.clear();
    return out;
}

void write_zip(const fs::path& p, std::vector<RawEntry>& entries, const std::function<std::string(std::size_t)>& name) {
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].name = name(i);
    BuildOptions opt;
    opt.zip64_end = entries.size() > 0xFFFF;  // the classic end record counts to 65,535
    write_native(p, build_zip(entries, opt));
}

// Both trees hold the same files with the same bytes.
bool same_tree(const fs::path& a, const fs::path& b) {
    auto files = [](const fs::path& root) {
        std::vector<std::string> out;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
            if (it->is_regular_file()) out.push_back(fs::relative(it->path(), root).string());
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto fa = files(a);
    if (fa != files(b) || fa.empty()) return false;
    std::vector<char> ba(1 << 20), bb(1 << 20);
    for (const auto& f : fa) {
        std::ifstream ia(a / f, std::ios::binary), ib(b / f, std::ios::binary);
        for (;;) {
            ia.read(ba.data(), static_cast<std::streamsize>(ba.size()));
            ib.read(bb.data(), static_cast<std::streamsize>(bb.size()));
            if (ia.gcount() != ib.gcount() || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(ia.gcount())) != 0)
                return false;
            if (!ia || !ib) break;
        }
    }
    return true;
}

// Files served on 127.0.0.1 straight from their pages in memory, as the
// catalogue's host would serve them.
class Server {
public:
    Server() {
        port_ = srv_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { srv_.listen_after_bind(); });
        while (!srv_.is_running()) std::this_thread::yield();
    }
    ~Server() {
        srv_.stop();
        thread_.join();
        for (auto [p, n] : maps_) ::munmap(p, n);
    }
    std::string serve(const std::string& path, const fs::path& file) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) die("open " + file.string());
        const std::size_t n = fs::file_size(file);
        void* p = ::mmap(nullptr, n, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (p == MAP_FAILED) die("mmap " + file.string());
        maps_.emplace_back(p, n);
        const char* data = static_cast<const char*>(p);
        srv_.Get(path, [data, n](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(n, "application/zip", [data, n](std::size_t off, std::size_t len, httplib::DataSink& sink) {
                return sink.write(data + off, std::min<std::size_t>({len, n - off, std::size_t{1} << 20}));
            });
        });
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    httplib::Server srv_;
    int port_ = 0;
    std::thread thread_;
    std::vector<std::pair<void*, std::size_t>> maps_;
};

std::string sha_hex_of(const fs::path& file) {
    std::string out;
    std::ifstream(file) >> out;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--child") return child(argc, argv);

    fs::path work = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    work /= "tolv-bench-mods-" + std::to_string(::getpid());
    int runs = 5;
    std::size_t large_mib = 256, small_files = 30000;
    std::vector<std::size_t> series = {1000, 10000, 30000, 100000};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--work") work = argv[i + 1];
        else if (a == "--runs") runs = std::max(3, std::atoi(argv[i + 1]));
        else if (a == "--large-mib") large_mib = std::strtoull(argv[i + 1], nullptr, 10);
        else if (a == "--small-files") small_files = std::strtoull(argv[i + 1], nullptr, 10);
        else if (a == "--series") {
            series.clear();
            for (const char* p = argv[i + 1]; *p;) {
                char* end = nullptr;
                series.push_back(std::strtoull(p, &end, 10));
                p = *end ? end + 1 : end;
            }
        } else {
            std::fprintf(stderr,
                         "usage: bench_mods [--work DIR] [--runs N] [--large-mib N] [--small-files N] [--series N,N,...]\n");
            return 2;
        }
    }
    if (argc % 2 == 0) {
        std::fprintf(stderr, "bench_mods: every option takes a value\n");
        return 2;
    }
    Spawner spawner;
    g_spawner = &spawner;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const fs::path root = work / "root";
    const fs::path bench_dir = root / "c" / "bench";
    const fs::path ours_out = root / "c" / "out";
    const fs::path ref_out = work / "out";
    const fs::path app = root / "c/Users/player/AppData/Local/FiveM/FiveM.app";
    const fs::path pipe = work / "pipe";
    fs::create_directories(bench_dir);
    std::printf("work folder %s, %d rounds, the side that goes first changing each round\n", work.c_str(), runs);
    std::printf("%-46s %-17s  %-8s %-17s  %s\n", "case", "ours min / median", "ref", "min / median", "ratio of medians");

    // Our side of a case: this program again, one operation on the root.
    auto ours = [&](const std::string& op, const std::vector<std::string>& args) {
        std::vector<std::string> v{self, "--child", op, root.string()};
        v.insert(v.end(), args.begin(), args.end());
        return v;
    };
    auto clear = [](const fs::path& p) {
        fs::remove_all(p);
        fs::create_directories(p);
    };
    auto reset_ours = [&] {
        fs::remove_all(ours_out);
        clear(app);
    };
    auto reset_ref = [&] {
        clear(ref_out);
        clear(pipe);
    };
    auto bsdtar = [&](const std::string& zip) {
        return Side{"bsdtar", reset_ref, {"bsdtar", "-xf", (bench_dir / zip).string(), "-C", ref_out.string()}};
    };
    // Extraction of one archive by us and by bsdtar, outputs compared.
    auto extract_case = [&](const std::string& what, const std::string& zip, std::optional<double> goal,
                            std::optional<double> cpu_goal = std::nullopt) {
        const auto p = measure(runs, {"ours", reset_ours, ours("extract", {"C:\\bench\\" + zip, "C:\\out"})}, {bsdtar(zip)});
        report(what, p, goal, cpu_goal);
        if (!same_tree(ours_out, ref_out)) check(what + ": output identical", false);
        return p;
    };
    auto local_case = [&](const std::string& what, const std::string& zip, std::optional<double> goal,
                          std::optional<double> cpu_goal) {
        const auto p = measure(runs, {"ours", reset_ours, ours("local", {"C:\\bench\\" + zip})}, {bsdtar(zip)});
        report(what, p, goal, cpu_goal);
        if (!same_tree(app / "mods", ref_out)) check(what + ": output identical", false);
        return p;
    };
    const std::string mib = std::to_string(large_mib) + " MiB";

    // -------------------------------------------------- large files
    {
        std::printf("generating 4 x %s ...\n", mib.c_str());
        std::fflush(stdout);
        auto entries = deflate_all(4, [&](std::size_t i) { return mixed(large_mib << 20, i + 1); });
        std::vector<RawEntry> one{entries[0]};
        write_zip(bench_dir / "one.zip", one, [](std::size_t) { return "stream/big.rpf"; });
        write_zip(bench_dir / "large.zip", entries, [](std::size_t i) { return "stream/big" + std::to_string(i) + ".rpf"; });
    }
    extract_case("extract one " + mib + " Deflate entry", "one.zip", 1.0);
    fs::remove(bench_dir / "one.zip");
    extract_case("extract 4 x " + mib + " Deflate", "large.zip", 0.5, 1.0);
    // The install also analyses the archive, moves the files into place and
    // records them: a tenth over the bare extraction's CPU is its room.
    local_case("install_local_mod, same archive", "large.zip", 0.5, 1.1);

    // -------------------------------------------------- small files, three layouts
    {
        std::printf("generating %zu small files ...\n", small_files);
        std::fflush(stdout);
        auto entries = deflate_all(small_files, [](std::size_t i) { return mixed(1024 + (i * 7919) % (40 * 1024), i + 100); });
        write_zip(bench_dir / "small-100.zip", entries,
                  [](std::size_t i) { return "pack/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".ytd"; });
        write_zip(bench_dir / "small-one.zip", entries, [](std::size_t i) { return "pack/f" + std::to_string(i) + ".ytd"; });
        write_zip(bench_dir / "small-rr.zip", entries,
                  [](std::size_t i) { return "pack/d" + std::to_string(i % 300) + "/f" + std::to_string(i) + ".ytd"; });
    }
    const std::string n_small = std::to_string(small_files);
    extract_case("extract " + n_small + " small, 100 per folder", "small-100.zip", 0.7);
    extract_case("extract " + n_small + " small, all in one folder", "small-one.zip", std::nullopt);
    extract_case("extract " + n_small + " small, round-robin", "small-rr.zip", std::nullopt);
    local_case("install_local_mod, " + n_small + " small", "small-100.zip", 1.0, 2.0);
    fs::remove(bench_dir / "small-one.zip");
    fs::remove(bench_dir / "small-rr.zip");

    // -------------------------------------------------- one folder, growing
    {
        std::optional<double> per_file_10k;
        for (std::size_t n : series) {
            auto entries = deflate_all(n, [](std::size_t i) { return mixed(4096, i + 7); });
            write_zip(bench_dir / "series.zip", entries, [](std::size_t i) { return "pack/f" + std::to_string(i) + ".bin"; });
            entries.clear();
            const bool goal = n == 30000 || n == 100000;
            const auto p = extract_case("extract " + std::to_string(n) + " x 4 KiB in one folder", "series.zip",
                                        goal ? std::optional<double>(1.0) : std::nullopt);
            const double per_file = median_of(p.ours.wall) / static_cast<double>(n);
            std::printf("%-46s   %.1f us per file\n", "", per_file * 1e6);
            if (n == 10000) per_file_10k = per_file;
            if (n == 100000 && per_file_10k)
                check("  cost per file at 100k <= 2 x at 10k (" + times(per_file / *per_file_10k) + ")",
                      per_file <= 2 * *per_file_10k);
            fs::remove(bench_dir / "series.zip");
        }
    }
    fs::remove_all(ours_out);
    fs::remove_all(ref_out);

    // -------------------------------------------------- downloads and the whole catalogue install
    {
        Server srv;
        auto digest_of = [&](const fs::path& zip) {
            Sample s;
            run(sh("openssl dgst -sha256 -r " + q(zip) + " > " + q(work / "sum.txt")), s);
            return sha_hex_of(work / "sum.txt");
        };
        // The download into a file, hashed as it arrives.
        {
            const fs::path zip = bench_dir / "large.zip";
            const std::string url = srv.serve("/large.zip", zip);
            const fs::path mine = work / "sha-ours.txt", theirs = work / "sha-ref.txt";
            const fs::path dl = pipe / "dl.zip";
            auto reset_dl = [&] {
                fs::remove(root / "c" / "dl.zip");
                fs::remove(mine);
            };
            auto reset_dl_ref = [&] {
                clear(pipe);
                fs::remove(theirs);
            };
            const auto p = measure(
                runs, {"ours", reset_dl, ours("download", {url, "C:\\dl.zip", mine.string()})},
                {{"curl+ssl", reset_dl_ref,
                  sh("curl -sf -o " + q(dl) + " " + url + " && openssl dgst -sha256 -r " + q(dl) + " > " + q(theirs))},
                 {"curl|tee", reset_dl_ref,
                  {"bash", "-c",
                   "set -o pipefail; curl -sf " + url + " | tee " + q(dl) + " | openssl dgst -sha256 -r > " + q(theirs)}}});
            report("download 4 x " + mib + ", SHA-256 as it arrives", p, 1.1);
            const std::string sum = digest_of(zip);
            if (sha_hex_of(mine) != sum || sha_hex_of(theirs).substr(0, 64) != sum)
                check("download: same digest", false);
            if (fs::file_size(root / "c" / "dl.zip") != fs::file_size(zip) || fs::file_size(dl) != fs::file_size(zip))
                check("download: whole file", false);
            fs::remove(root / "c" / "dl.zip");
            clear(pipe);
        }
        struct Item {
            const char* file;
            std::string what;
            std::optional<double> goal;
            bool memory_goal;
        };
        for (const Item& it : {Item{"large.zip", "install_mod 4 x " + mib, std::nullopt, true},
                               Item{"small-100.zip", "install_mod " + n_small + " small", 1.0, false}}) {
            const fs::path zip = bench_dir / it.file;
            const std::string url = srv.serve(std::string("/") + it.file, zip);
            const std::string sum = digest_of(zip);
            // Fetch, check, unpack straight into the mod folder.
            const fs::path dl = pipe / "dl.zip";
            const std::string cmd = "curl -sf -o " + q(dl) + " " + url + " && openssl dgst -sha256 -r " + q(dl) +
                                    " | { read h _; [ \"$h\" = " + sum + " ]; } && mkdir -p " + q(pipe / "app/mods") +
                                    " && bsdtar -xf " + q(dl) + " -C " + q(pipe / "app/mods");
            const auto p = measure(runs, {"ours", reset_ours, ours("catalogue", {url, sum})}, {{"pipeline", reset_ref, sh(cmd)}});
            report(it.what, p, it.goal);
            if (!same_tree(app / "mods", pipe / "app/mods")) check(it.what + ": output identical", false);
            if (it.memory_goal) {
                char line[96];
                std::snprintf(line, sizeof line, "  peak RSS <= %.0f MiB (%.1f MiB)", kMaxInstallRssMiB, p.ours.rss_mib);
                check(line, p.ours.rss_mib <= kMaxInstallRssMiB);
            }
        }
    }

    fs::remove_all(work);
    std::printf("%s\n", g_ok ? "all goals met" : "some goals MISSED");
    return g_ok ? 0 : 1;
}
