#pragma once
// Reading a whole file that must be small (a document, a stored state): a
// larger one is refused from its size, before it is read, so a wrong file
// never fills the memory.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"

namespace tolv::host {

struct BoundedRead {
    std::string bytes;
    // Nonzero when the file is larger than allowed (its size, or what was
    // read of it when it grew while read); `bytes` is then empty.
    std::uint64_t too_large = 0;
};

// The open file's bytes, at most `max` of them; errors are the system's.
inline HResult<BoundedRead> read_bounded(ReadFile& file, std::uint64_t max) {
    BoundedRead out;
    const std::uint64_t size = file.size();
    if (size > max) {
        out.too_large = size;
        return out;
    }
    out.bytes.reserve(static_cast<std::size_t>(size));
    // Read to the end rather than to the size given: a file that grows while
    // read is read on only up to the bound.
    std::vector<char> buf(std::size_t{1} << 16);
    for (;;) {
        auto n = file.read_at(out.bytes.size(), buf.data(), buf.size());
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        out.bytes.append(buf.data(), *n);
        if (out.bytes.size() > max) {
            out.too_large = out.bytes.size();
            out.bytes.clear();
            break;
        }
    }
    return out;
}

// The same for the file at `path`.
inline HResult<BoundedRead> read_bounded(Host& host, std::string_view path, std::uint64_t max) {
    auto file = host.open_read(path);
    if (!file) return std::unexpected(file.error());
    return read_bounded(**file, max);
}

}  // namespace tolv::host
