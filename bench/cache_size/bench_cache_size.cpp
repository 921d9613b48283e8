// Times fivem_size and scan_cache over a generated FiveM data folder of
// 100,000 files in 5,000 folders and compares each with `du -sb` over the
// same folders in the same run. Prints the ratios; exits 1 when one is
// above the goal.
//
//   bench_cache_size [--files N] [--folders N] [--runs N] [--keep DIR]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "caches/caches.hpp"
#include "host/emulated/emulated_host.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kGoal = 1.5;
constexpr const char* kApp = "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app";

// The seven cache rows under the data folder, where the generated folders go.
const char* const kRowDirs[] = {"data/server-cache-priv", "data/server-cache", "data/nui-storage", "data/cache/browser",
                                "data/cache/subprocess", "crashes", "logs"};

void generate(const fs::path& app, int files, int folders) {
    std::vector<fs::path> dirs;
    dirs.reserve(folders);
    for (int i = 0; i < folders; ++i) {
        // Two levels below each row, so the walk descends as it would in a real cache.
        fs::path d = app / kRowDirs[i % 7] / ("g" + std::to_string(i % 97)) / ("f" + std::to_string(i));
        fs::create_directories(d);
        dirs.push_back(std::move(d));
    }
    std::string buf(4096, 'x');
    for (int i = 0; i < files; ++i) {
        std::ofstream out(dirs[i % folders] / ("file" + std::to_string(i) + ".bin"), std::ios::binary);
        out.write(buf.data(), 1 + (i * 7919) % 4096);
    }
}

// Runs `du -sb` with the given folders, output discarded.
void du(const std::vector<std::string>& paths) {
    std::fflush(stdout);  // the child must not repeat what is still buffered
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>("du"), const_cast<char*>("-sb")};
        for (const auto& p : paths) argv.push_back(const_cast<char*>(p.c_str()));
        argv.push_back(nullptr);
        if (!std::freopen("/dev/null", "w", stdout)) _exit(127);
        execvp("du", argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        std::fprintf(stderr, "du failed\n");
        std::exit(2);
    }
}

double median_seconds(int runs, const std::function<void()>& fn) {
    std::vector<double> t;
    fn();  // warm the caches once
    for (int i = 0; i < runs; ++i) {
        auto a = Clock::now();
        fn();
        t.push_back(std::chrono::duration<double>(Clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int files = 100000, folders = 5000, runs = 7;
    std::string keep;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--files") files = std::atoi(argv[i + 1]);
        else if (a == "--folders") folders = std::atoi(argv[i + 1]);
        else if (a == "--runs") runs = std::atoi(argv[i + 1]);
        else if (a == "--keep") keep = argv[i + 1];
    }
    if (files <= 0 || folders <= 0 || runs <= 0) return 2;

    fs::path root = keep.empty() ? fs::temp_directory_path() / ("tolv-bench-" + std::to_string(getpid())) : fs::path(keep);
    tolv::host::EmulatedHost host(root);
    const fs::path app = *host.to_native(kApp);
    if (!fs::exists(app)) {
        std::printf("generating %d files in %d folders under %s\n", files, folders, app.c_str());
        generate(app, files, folders);
    }

    std::vector<std::string> rows;
    for (const char* r : kRowDirs) rows.push_back((app / r).string());

    std::uint64_t size = 0;
    const double t_size = median_seconds(runs, [&] { size = tolv::caches::fivem_size(host); });
    const double t_du_all = median_seconds(runs, [&] { du({app.string()}); });
    std::uint64_t scanned = 0;
    const double t_scan = median_seconds(runs, [&] {
        scanned = 0;
        for (const auto& e : tolv::caches::scan_cache(host)) scanned += e.bytes;
    });
    const double t_du_rows = median_seconds(runs, [&] { du(rows); });

    std::printf("fivem_size  %8.1f ms   du -sb %8.1f ms   ratio %.2f  (%llu bytes)\n", t_size * 1e3, t_du_all * 1e3,
                t_size / t_du_all, static_cast<unsigned long long>(size));
    std::printf("scan_cache  %8.1f ms   du -sb %8.1f ms   ratio %.2f  (%llu bytes)\n", t_scan * 1e3, t_du_rows * 1e3,
                t_scan / t_du_rows, static_cast<unsigned long long>(scanned));
    std::printf("goal: at most %.1fx du\n", kGoal);

    if (keep.empty()) fs::remove_all(root);
    return (t_size / t_du_all <= kGoal && t_scan / t_du_rows <= kGoal) ? 0 : 1;
}
