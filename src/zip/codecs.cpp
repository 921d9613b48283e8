// Codec adapters: each turns a library's streaming interface into Decoder.
#include <bzlib.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "zip/detail.hpp"

namespace tolv::zip::detail {

namespace {

// Size of each read from a Source that is not held in memory.
constexpr std::size_t kChunk = std::size_t{1} << 20;
// Dictionaries larger than this are refused rather than allocated (entries
// may be decoded on several threads at once).
constexpr std::uint64_t kLzmaMemLimit = std::uint64_t{512} << 20;
// The libraries' length fields are unsigned int, so longer spans are offered a part at a time.
constexpr unsigned kMaxUInt = UINT_MAX;

// Also used for LZMA_BUF_ERROR, which liblzma reports when input runs out mid-stream.
std::string truncated() { return "compressed data ends early (damaged archive)"; }

class Stored final : public Decoder {
public:
    // Copies as much of the buffered input as fits. It returns 0 only once the input is exhausted,
    // and Reader's size check then finds any shortfall.
    Result<std::size_t> decode(Input& in, std::uint8_t* out, std::size_t n) override {
        auto avail = in.peek();
        if (!avail) return fail(avail.error());
        const std::size_t k = std::min(n, avail->size());
        if (k) std::memcpy(out, avail->data(), k);
        in.consume(k);
        return k;
    }
};

// Deflate through ISA-L's inflate: about twice zlib's speed here, with the
// same streaming interface.
class Deflate final : public Decoder {
public:
    // The state is large (85 KiB) and set up by isal_inflate_init: it is not
    // zeroed first, which would cost more than a small entry's decoding.
    Deflate() : s_(std::make_unique_for_overwrite<inflate_state>()) { isal_inflate_init(s_.get()); }
    // Loops until there is output or the stream ends, because Reader takes a 0 return as the end
    // of the entry.
    Result<std::size_t> decode(Input& in, std::uint8_t* out, std::size_t n) override {
        // After the final block every call returns 0.
        if (s_->block_state == ISAL_BLOCK_FINISH) return std::size_t{0};
        std::size_t produced = 0;
        while (produced == 0) {
            auto avail = in.peek();
            if (!avail) return fail(avail.error());
            const std::size_t in_n = std::min<std::size_t>(avail->size(), kMaxUInt);
            const std::size_t out_n = std::min<std::size_t>(n, kMaxUInt);
            s_->next_in = const_cast<std::uint8_t*>(avail->data());
            s_->avail_in = static_cast<std::uint32_t>(in_n);
            s_->next_out = out;
            s_->avail_out = static_cast<std::uint32_t>(out_n);
            const int rc = isal_inflate(s_.get());
            // After an error the counters mean nothing (avail_in can wrap).
            if (rc < 0) return fail(std::string("invalid Deflate data: ") + deflate_text(rc));
            // At the stream's end ISA-L hands back the whole bytes it read
            // ahead, which can be more than this call was given; nothing
            // past the end is read again, so none of them is kept.
            in.consume(in_n - std::min<std::size_t>(s_->avail_in, in_n));
            produced = out_n - s_->avail_out;
            if (s_->block_state == ISAL_BLOCK_FINISH) break;
            // No output with no input left means the stream stopped before its final block.
            if (produced == 0 && in_n == 0) return fail(truncated());
        }
        return produced;
    }

private:
    static const char* deflate_text(int rc) {
        switch (rc) {
            case ISAL_INVALID_BLOCK: return "invalid block";
            case ISAL_INVALID_SYMBOL: return "invalid code";
            case ISAL_INVALID_LOOKBACK: return "invalid distance too far back";
            default: return "corrupt stream";
        }
    }
    std::unique_ptr<inflate_state> s_;
};

class Bzip2 final : public Decoder {
public:
    Bzip2() {
        // Zeroing leaves bzalloc, bzfree and opaque null, so libbz2 uses its default allocator.
        std::memset(&s_, 0, sizeof s_);
        // A failed init is only remembered here; it is reported on the first decode.
        ok_ = BZ2_bzDecompressInit(&s_, 0, 0) == BZ_OK;
    }
    ~Bzip2() override {
        // BZ2_bzDecompressEnd is called only after an init that succeeded.
        if (ok_) BZ2_bzDecompressEnd(&s_);
    }
    Result<std::size_t> decode(Input& in, std::uint8_t* out, std::size_t n) override {
        if (!ok_) return fail("could not start the BZIP2 decoder");
        if (ended_) return std::size_t{0};
        std::size_t produced = 0;
        while (produced == 0) {
            auto avail = in.peek();
            if (!avail) return fail(avail.error());
            const std::size_t in_n = std::min<std::size_t>(avail->size(), kMaxUInt);
            const std::size_t out_n = std::min<std::size_t>(n, kMaxUInt);
            s_.next_in = const_cast<char*>(reinterpret_cast<const char*>(avail->data()));
            s_.avail_in = static_cast<unsigned>(in_n);
            s_.next_out = reinterpret_cast<char*>(out);
            s_.avail_out = static_cast<unsigned>(out_n);
            const int rc = BZ2_bzDecompress(&s_);
            in.consume(in_n - s_.avail_in);
            produced = out_n - s_.avail_out;
            // The end of the stream can come with output in the same call. That output is returned
            // now, and the next call returns 0.
            if (rc == BZ_STREAM_END) {
                ended_ = true;
                break;
            }
            if (rc != BZ_OK) return fail("invalid BZIP2 data (error " + std::to_string(rc) + ")");
            if (produced == 0 && in_n == 0) return fail(truncated());
        }
        return produced;
    }

private:
    bz_stream s_;
    bool ok_ = false;
    bool ended_ = false;
};

std::string lzma_text(lzma_ret rc) {
    switch (rc) {
        case LZMA_MEM_ERROR: return "out of memory";
        case LZMA_MEMLIMIT_ERROR: return "dictionary too large";
        case LZMA_FORMAT_ERROR: return "unknown format";
        case LZMA_OPTIONS_ERROR: return "unsupported options";
        case LZMA_DATA_ERROR: return "corrupt data";
        case LZMA_BUF_ERROR: return truncated();
        default: return "error " + std::to_string(static_cast<int>(rc));
    }
}

// Shared loop for the two liblzma decoders.
class LzmaBase : public Decoder {
public:
    LzmaBase() = default;
    ~LzmaBase() override { lzma_end(&s_); }

protected:
    // One loop shared by the LZMA and XZ decoders; it returns only on output, on the end of the
    // stream or on an error.
    Result<std::size_t> pump(Input& in, std::uint8_t* out, std::size_t n, const char* what) {
        if (ended_) return std::size_t{0};
        std::size_t produced = 0;
        while (produced == 0) {
            auto avail = in.peek();
            if (!avail) return fail(avail.error());
            s_.next_in = avail->data();
            s_.avail_in = avail->size();
            s_.next_out = out;
            s_.avail_out = n;
            // Once the input is exhausted, LZMA_FINISH makes liblzma either finish the stream or
            // report truncation as LZMA_BUF_ERROR.
            const lzma_ret rc = lzma_code(&s_, avail->empty() ? LZMA_FINISH : LZMA_RUN);
            in.consume(avail->size() - s_.avail_in);
            produced = n - s_.avail_out;
            if (rc == LZMA_STREAM_END) {
                ended_ = true;
                break;
            }
            if (rc != LZMA_OK) return fail(std::string("invalid ") + what + " data: " + lzma_text(rc));
            // No output after LZMA_FINISH with nothing left to read means the data ends early.
            if (produced == 0 && avail->empty()) return fail(truncated());
        }
        return produced;
    }
    lzma_stream s_ = LZMA_STREAM_INIT;
    bool ended_ = false;
};

// ZIP's LZMA: a 4-byte header (version, properties size), 5 property bytes,
// then raw LZMA1 data, with or without an end marker.
class Lzma final : public LzmaBase {
public:
    explicit Lzma(std::uint64_t size) : size_(size) {}
    Result<std::size_t> decode(Input& in, std::uint8_t* out, std::size_t n) override {
        if (!started_) {
            if (auto r = start(in); !r) return fail(r.error());
        }
        return pump(in, out, n, "LZMA");
    }

private:
    // The 9 header bytes are 2 of version, 2 of properties size and 5 of properties. They may span
    // chunk boundaries, so they are gathered piece by piece.
    Result<void> start(Input& in) {
        std::uint8_t hdr[9];
        std::size_t have = 0;
        while (have < sizeof hdr) {
            auto avail = in.peek();
            if (!avail) return fail(avail.error());
            if (avail->empty()) return fail(truncated());
            const std::size_t k = std::min(avail->size(), sizeof hdr - have);
            std::memcpy(hdr + have, avail->data(), k);
            in.consume(k);
            have += k;
        }
        // The properties size is read little-endian and must be exactly 5.
        if ((hdr[2] | (hdr[3] << 8)) != 5) return fail("invalid LZMA header: unexpected properties size");
        lzma_filter filter{LZMA_FILTER_LZMA1, nullptr};
        if (lzma_properties_decode(&filter, nullptr, hdr + 4, 5) != LZMA_OK)
            return fail("invalid LZMA header: bad properties");
        // liblzma allocated the options, with malloc since no allocator was given. They are copied
        // into opt_ and the allocation freed.
        auto* opt = static_cast<lzma_options_lzma*>(filter.options);
        opt_ = *opt;
        free(opt);
        // A dictionary larger than the entry is never used; do not allocate it.
        opt_.dict_size = static_cast<std::uint32_t>(
            std::max<std::uint64_t>(LZMA_DICT_SIZE_MIN, std::min<std::uint64_t>(opt_.dict_size, size_)));
        // The limit is checked after the clamp. A header asking for 64 MiB on a 1000-byte entry
        // gets 4096 bytes (LZMA_DICT_SIZE_MIN), so only entries over 512 MiB can trip this.
        if (opt_.dict_size > kLzmaMemLimit) return fail("invalid LZMA data: dictionary too large");
        // The size is known from the central directory; an end marker is
        // accepted either way (general purpose bit 1 only says whether one
        // is present, and writers do not all set it).
        opt_.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        // The uncompressed size from the central directory, split into two 32-bit halves as
        // LZMA1EXT takes it.
        opt_.ext_size_low = static_cast<std::uint32_t>(size_);
        opt_.ext_size_high = static_cast<std::uint32_t>(size_ >> 32);
        // A filter chain ends with an LZMA_VLI_UNKNOWN entry.
        lzma_filter chain[2] = {{LZMA_FILTER_LZMA1EXT, &opt_}, {LZMA_VLI_UNKNOWN, nullptr}};
        const lzma_ret rc = lzma_raw_decoder(&s_, chain);
        if (rc != LZMA_OK) return fail("could not start the LZMA decoder: " + lzma_text(rc));
        started_ = true;
        return {};
    }
    std::uint64_t size_;
    bool started_ = false;
    lzma_options_lzma opt_{};
};

class Xz final : public LzmaBase {
public:
    // The decoder is set up with the memory limit and no flags; the result is kept and reported on
    // the first decode.
    Xz() { rc_ = lzma_stream_decoder(&s_, kLzmaMemLimit, 0); }
    Result<std::size_t> decode(Input& in, std::uint8_t* out, std::size_t n) override {
        if (rc_ != LZMA_OK) return fail("could not start the XZ decoder: " + lzma_text(rc_));
        return pump(in, out, n, "XZ");
    }

private:
    lzma_ret rc_;
};

class Zstd final : public Decoder {
public:
    // A null stream is reported on the first decode instead of here.
    Zstd() : d_(ZSTD_createDStream()) {}
    ~Zstd() override { ZSTD_freeDStream(d_); }
    Result<std::size_t> decode(Input& in, std::uint8_t* out, std::size_t n) override {
        if (!d_) return fail("could not start the Zstandard decoder");
        std::size_t produced = 0;
        while (produced == 0) {
            auto avail = in.peek();
            if (!avail) return fail(avail.error());
            // The entry ends only at a frame boundary with no input left.
            if (avail->empty() && frame_done_) return std::size_t{0};
            ZSTD_inBuffer ib{avail->data(), avail->size(), 0};
            ZSTD_outBuffer ob{out, n, 0};
            const std::size_t rc = ZSTD_decompressStream(d_, &ob, &ib);
            // ib.pos is the number of bytes zstd took from the span.
            in.consume(ib.pos);
            produced = ob.pos;
            if (ZSTD_isError(rc)) return fail(std::string("invalid Zstandard data: ") + ZSTD_getErrorName(rc));
            // 0: a frame ended and is fully flushed; another may follow.
            frame_done_ = rc == 0;
            // No progress and no input: a finished frame is a clean end, anything else is cut
            // short.
            if (produced == 0 && ib.pos == 0 && avail->empty()) {
                if (frame_done_) return std::size_t{0};
                return fail(truncated());
            }
        }
        return produced;
    }

private:
    ZSTD_DStream* d_;
    bool frame_done_ = false;
};

}  // namespace

// A source held in memory is sliced directly. pos_ is set to end_ so that peek never reads from
// it.
Input::Input(Source& src, std::uint64_t start, std::uint64_t length) : src_(src), pos_(start), end_(start + length) {
    auto mem = src.memory();
    if (!mem.empty()) {
        cur_ = mem.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
        pos_ = end_;
    }
}

// Refills only once the current span is used up, up to 1 MiB at a time. An empty span means the
// entry's bytes are exhausted.
Result<std::span<const std::uint8_t>> Input::peek() {
    if (cur_.empty() && pos_ < end_) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, end_ - pos_));
        // The buffer is reused and grows only when a larger chunk is needed.
        if (k > buf_size_) {
            buf_ = std::make_unique_for_overwrite<std::uint8_t[]>(k);
            buf_size_ = k;
        }
        if (auto r = src_.read_exact(pos_, buf_.get(), k); !r) return fail(r.error());
        pos_ += k;
        cur_ = std::span<const std::uint8_t>(buf_.get(), k);
    }
    return cur_;
}

// n must not exceed the span last returned by peek.
void Input::consume(std::size_t n) { cur_ = cur_.subspan(n); }

// The decoders are created fresh for each entry, and each holds its own library state.
std::unique_ptr<Decoder> make_stored() { return std::make_unique<Stored>(); }
std::unique_ptr<Decoder> make_deflate() { return std::make_unique<Deflate>(); }
std::unique_ptr<Decoder> make_bzip2() { return std::make_unique<Bzip2>(); }
std::unique_ptr<Decoder> make_lzma(std::uint64_t size) { return std::make_unique<Lzma>(size); }
std::unique_ptr<Decoder> make_zstd() { return std::make_unique<Zstd>(); }
std::unique_ptr<Decoder> make_xz() { return std::make_unique<Xz>(); }

}  // namespace tolv::zip::detail
