// Feeds arbitrary bytes to the ZIP reader: open, list, stream every entry.
// Build (clang 19 for std::expected):
//   CC=clang-19 CXX=clang++-19 cmake -S . -B build-fuzz -G Ninja
//   cmake --build build-fuzz --target fuzz_zip
// Seed with small archives (tests/zip/make_fixtures.py SRC OUT writes some), then:
//   build-fuzz/fuzz/fuzz_zip -rss_limit_mb=2048 -max_len=65536 corpus/
// (scripts/check-fuzz.sh builds every target and gives each a short run on
// the seeds of fuzz/make_seeds.py; CI runs it.)
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zip/zip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tolv::zip::MemorySource src(std::span<const std::uint8_t>(data, size));
    auto archive = tolv::zip::Archive::open(src);
    if (!archive) return 0;
    std::vector<std::uint8_t> buf(16 * 1024);
    for (std::size_t i = 0; i < archive->size() && i < 64; ++i) {
        auto reader = archive->open_entry(i);
        if (!reader) continue;
        // Bound the work per input: a tiny archive may claim a huge entry.
        std::uint64_t total = 0;
        while (total < (std::uint64_t{64} << 20)) {
            auto n = (*reader)->read(buf.data(), buf.size());
            if (!n || *n == 0) break;
            total += *n;
        }
    }
    return 0;
}
