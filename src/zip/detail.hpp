#pragma once
// Internals shared by the container code and the codecs.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "zip/zip.hpp"

namespace tolv::zip::detail {

// The compressed bytes of one entry, read through the source in chunks (or
// in place when the archive lies in memory).
class Input {
public:
    Input(Source& src, std::uint64_t start, std::uint64_t length);
    // The next bytes not yet consumed; empty once the range is used up.
    Result<std::span<const std::uint8_t>> peek();
    void consume(std::size_t n);

private:
    Source& src_;
    std::uint64_t pos_;  // next source offset not yet fetched
    std::uint64_t end_;
    std::span<const std::uint8_t> cur_;  // fetched, not yet consumed
    // Filled by reads only: not zeroed first.
    std::unique_ptr<std::uint8_t[]> buf_;
    std::size_t buf_size_ = 0;
};

// One compression method. decode() fills up to n bytes (n > 0) and returns
// how many; it returns 0 only when the compressed stream has ended.
class Decoder {
public:
    virtual ~Decoder() = default;
    virtual Result<std::size_t> decode(Input& in, std::uint8_t* out, std::size_t n) = 0;
};

std::unique_ptr<Decoder> make_stored();
std::unique_ptr<Decoder> make_deflate();
std::unique_ptr<Decoder> make_deflate64();
std::unique_ptr<Decoder> make_bzip2();
// `size`: the entry's uncompressed size; an end marker may follow it.
std::unique_ptr<Decoder> make_lzma(std::uint64_t size);
std::unique_ptr<Decoder> make_zstd();
std::unique_ptr<Decoder> make_xz();

}  // namespace tolv::zip::detail
