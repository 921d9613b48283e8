// Deflate64 ("enhanced deflate", method 9): Deflate with a 64 KiB window,
// distance codes 30 and 31 (14 extra bits) and length code 285 meaning
// 3 + 16 extra bits. No library on the system decodes it, so it is ours.
#include <algorithm>
#include <array>
#include <cstring>

#include "zip/detail.hpp"

namespace tolv::zip::detail {
namespace {

constexpr int kFastBits = 9;
constexpr int kMaxBits = 15;
constexpr std::size_t kWindow = 65536;

// Indexed by length symbol minus 257. The last entry is Deflate64's symbol 285: base 3 plus 16
// extra bits, so lengths 3 to 65538. Example: symbol 265 is index 8, base 11 with 1 extra bit,
// giving 11 or 12.
constexpr std::uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Indexed by distance symbol. Entries 30 and 31 take 14 extra bits, so 30 covers 32769 to 49152
// and 31 covers 49153 to 65536, which is why kWindow is 64 KiB and positions wrap with a mask.
constexpr std::uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                         49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                         2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which the 3-bit code-length-code lengths arrive in a dynamic header; kOrder[i] is
// the symbol the i-th value belongs to.
constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Every decoding error text shares this prefix.
std::string bad(const char* why) { return std::string("invalid Deflate64 data: ") + why; }

// A canonical Huffman table: count[len] is how many codes have each length, symbol lists the
// symbols sorted by code length and then by value, and fast resolves any code of at most kFastBits
// bits in one lookup.
struct Huff {
    std::array<std::uint16_t, kMaxBits + 1> count{};
    // 320 slots cover the largest table built here, the 288 fixed literal/length codes.
    std::array<std::uint16_t, 320> symbol{};
    std::array<std::uint16_t, 1u << kFastBits> fast{};  // (symbol << 4) | length, 0 = slow path

    // Canonical code from code lengths. Incomplete codes are allowed (a
    // code that is never sent cannot hurt); over-subscribed ones are not.
    bool build(const std::uint8_t* lengths, int n) {
        count.fill(0);
        fast.fill(0);
        // Symbols with length 0 are unused; clearing count[0] keeps them from taking code space.
        for (int i = 0; i < n; ++i) ++count[lengths[i]];
        count[0] = 0;
        // left is the number of codes still free at the current length, and it doubles with each
        // extra bit. Example: lengths {1,1} leave 2-2=0 at length 1 and pass; {1,1,1} give -1 and
        // fail.
        int left = 1;
        for (int len = 1; len <= kMaxBits; ++len) {
            left <<= 1;
            left -= count[len];
            if (left < 0) return false;
        }
        std::array<std::uint16_t, kMaxBits + 2> offs{};
        // offs[len] becomes the first slot in symbol for codes of that length, so the next loop
        // places symbols in canonical order.
        for (int len = 1; len <= kMaxBits; ++len) offs[len + 1] = offs[len] + count[len];
        for (int i = 0; i < n; ++i)
            if (lengths[i]) symbol[offs[lengths[i]]++] = static_cast<std::uint16_t>(i);
        // Fast table: codes are sent most significant bit first, so index by
        // the bit-reversed code.
        std::uint32_t code = 0;
        // code walks the canonical code values in order and is shifted left after each length; idx
        // follows the same order through symbol.
        int idx = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            for (int k = 0; k < count[len]; ++k, ++idx, ++code) {
                if (len > kFastBits) continue;
                std::uint32_t rev = 0;
                for (int b = 0; b < len; ++b) rev |= ((code >> b) & 1u) << (len - 1 - b);
                // Every slot whose low len bits equal the reversed code gets the entry, because
                // the higher bits belong to whatever comes next. A 7-bit code fills 512/128 = 4
                // slots.
                for (std::uint32_t f = rev; f < (1u << kFastBits); f += 1u << len)
                    fast[f] = static_cast<std::uint16_t>((symbol[idx] << 4) | len);
            }
            code <<= 1;
        }
        // An incomplete code leaves some fast slots at 0. Those bit patterns go to the slow path,
        // where they fail as an invalid code.
        return true;
    }
};

// Decodes incrementally. All progress (block state, bit buffer, pending match, window) lives in
// members, so decode can stop after n bytes and continue on the next call.
class Inflate64 final : public Decoder {
public:
    Result<std::size_t> decode(Input& in, std::uint8_t* out, std::size_t n) override {
        std::size_t k = 0;
        // Each pass does one small step and goes back through the switch, so a change of state_ (a
        // new header, end of block) is seen before more output is made.
        while (k < n) {
            switch (state_) {
                case State::Done:
                    return k;
                case State::Header:
                    // last_ was set by the final block's header. Returning to Header after that
                    // block ends the stream, and every later call returns 0.
                    if (last_) {
                        state_ = State::Done;
                        break;
                    }
                    if (auto r = header(in); !r) return fail(r.error());
                    break;
                case State::Stored: {
                    if (stored_left_ == 0) {
                        state_ = State::Header;
                        break;
                    }
                    std::uint8_t b;
                    // Whole bytes already in the bit buffer come before those in the Input.
                    // header() aligned the buffer to a byte boundary, so these are the stored
                    // bytes right after LEN and NLEN.
                    if (nbits_ >= 8) {
                        b = static_cast<std::uint8_t>(bits_);
                        bits_ >>= 8;
                        nbits_ -= 8;
                    } else {
                        auto avail = in.peek();
                        if (!avail) return fail(avail.error());
                        if (avail->empty()) return fail(bad("stored block ends early"));
                        // Copies as much as the Input offers, the caller has room for and the
                        // block still holds, bypassing the bit buffer.
                        const std::size_t m = std::min<std::size_t>({avail->size(), n - k, std::size_t{stored_left_}});
                        for (std::size_t i = 0; i < m; ++i) put(out, k, (*avail)[i]);
                        in.consume(m);
                        stored_left_ -= static_cast<std::uint32_t>(m);
                        break;
                    }
                    put(out, k, b);
                    --stored_left_;
                    break;
                }
                case State::Codes: {
                    // A pending match is copied one byte at a time from the window. A distance
                    // shorter than the length therefore repeats bytes just written, and a match
                    // cut off by n resumes on the next call.
                    if (match_left_) {
                        while (match_left_ && k < n) {
                            put(out, k, win_[(total_ - match_dist_) & (kWindow - 1)]);
                            --match_left_;
                        }
                        break;
                    }
                    auto sym = symbol(in, lit_);
                    if (!sym) return fail(sym.error());
                    if (*sym < 256) {
                        put(out, k, static_cast<std::uint8_t>(*sym));
                    } else if (*sym == 256) {
                        state_ = State::Header;
                    } else {
                        // Example: symbol 285 gives index 28, which is length 3 plus 16 extra
                        // bits.
                        const int li = *sym - 257;
                        if (li >= 29) return fail(bad("invalid length code"));
                        auto extra = bits(in, kLenExtra[li]);
                        if (!extra) return fail(extra.error());
                        const std::uint32_t len = kLenBase[li] + *extra;
                        auto dsym = symbol(in, dist_);
                        if (!dsym) return fail(dsym.error());
                        if (*dsym >= 32) return fail(bad("invalid distance code"));
                        auto dextra = bits(in, kDistExtra[*dsym]);
                        if (!dextra) return fail(dextra.error());
                        const std::uint32_t dist = kDistBase[*dsym] + *dextra;
                        // A distance larger than the bytes produced so far would read window slots
                        // that were never written.
                        if (dist > total_ || dist > kWindow) return fail(bad("distance too far back"));
                        match_left_ = len;
                        match_dist_ = dist;
                    }
                    break;
                }
            }
        }
        return k;
    }

private:
    enum class State { Header, Stored, Codes, Done };

    // Every output byte is also stored in the circular window at total_ modulo 65536, where
    // back-references read it.
    void put(std::uint8_t* out, std::size_t& k, std::uint8_t b) {
        out[k++] = b;
        win_[total_ & (kWindow - 1)] = b;
        ++total_;
    }

    // Tops the bit buffer up from the input as far as it goes.
    Result<void> fill(Input& in) {
        // A byte is added only while at least 8 bits are free, so nbits_ never exceeds 64. New
        // bytes go above the bits already held, least significant first. An empty peek ends the
        // fill without error, and callers decide whether the bits are enough.
        while (nbits_ <= 56) {
            auto avail = in.peek();
            if (!avail) return fail(avail.error());
            if (avail->empty()) break;
            std::size_t m = 0;
            while (nbits_ <= 56 && m < avail->size()) {
                bits_ |= std::uint64_t{(*avail)[m++]} << nbits_;
                nbits_ += 8;
            }
            in.consume(m);
        }
        return {};
    }

    // Takes need bits from the low end, refilling only when short; running out of input here is an
    // error.
    Result<std::uint32_t> bits(Input& in, int need) {
        if (need == 0) return 0u;
        if (nbits_ < need) {
            if (auto r = fill(in); !r) return fail(r.error());
            if (nbits_ < need) return fail(bad("data ends early"));
        }
        const auto v = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << need) - 1));
        bits_ >>= need;
        nbits_ -= need;
        return v;
    }

    Result<int> symbol(Input& in, const Huff& h) {
        // Topping up to kMaxBits makes room for the longest code when input allows. Near the end
        // of input fewer bits may be held, and then the slow path runs one bit at a time.
        if (nbits_ < kMaxBits) {
            if (auto r = fill(in); !r) return fail(r.error());
        }
        if (nbits_ >= kFastBits) {
            // A nonzero entry packs symbol << 4 | code length. Only len bits are consumed; the
            // rest stay for the next read.
            const std::uint16_t e = h.fast[bits_ & ((1u << kFastBits) - 1)];
            if (e) {
                const int len = e & 15;
                bits_ >>= len;
                nbits_ -= len;
                return e >> 4;
            }
        }
        // Canonical decoding: code grows one bit at a time, since codes arrive most significant
        // bit first. first is the first code of the current length and index is where that
        // length's symbols start in symbol. Once code falls below first + count, it is a code of
        // this length.
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            if (nbits_ < 1) return fail(bad("data ends early"));
            code |= static_cast<int>(bits_ & 1);
            bits_ >>= 1;
            --nbits_;
            const int count = h.count[len];
            if (code - count < first) return h.symbol[index + (code - first)];
            index += count;
            first += count;
            first <<= 1;
            code <<= 1;
        }
        return fail(bad("invalid Huffman code"));
    }

    // The 3-bit header: bit 0 marks the final block, and the next two bits give the type: 0
    // stored, 1 fixed codes, 2 dynamic codes.
    Result<void> header(Input& in) {
        auto h = bits(in, 3);
        if (!h) return fail(h.error());
        last_ = (*h & 1) != 0;
        const std::uint32_t type = *h >> 1;
        if (type == 0) {
            // The buffer holds whole bytes, so nbits_ % 8 is the unused rest of the current byte.
            // Dropping it aligns to the byte boundary where a stored block's LEN starts.
            const int drop = nbits_ % 8;
            bits_ >>= drop;
            nbits_ -= drop;
            auto len = bits(in, 16);
            if (!len) return fail(len.error());
            auto nlen = bits(in, 16);
            if (!nlen) return fail(nlen.error());
            // NLEN must be the ones' complement of LEN.
            if ((*len ^ 0xFFFFu) != *nlen) return fail(bad("stored block length check failed"));
            stored_left_ = *len;
            state_ = State::Stored;
            return {};
        }
        if (type == 1) {
            // Fixed codes: literals 0-143 get 8 bits, 144-255 get 9, 256-279 get 7 and 280-287 get
            // 8; all 32 distances get 5. Both sets fill the code space exactly, so build cannot
            // fail here.
            std::uint8_t l[288 + 32];
            std::memset(l, 8, 144);
            std::memset(l + 144, 9, 112);
            std::memset(l + 256, 7, 24);
            std::memset(l + 280, 8, 8);
            std::memset(l + 288, 5, 32);
            lit_.build(l, 288);
            dist_.build(l + 288, 32);
            state_ = State::Codes;
            return {};
        }
        if (type == 3) return fail(bad("invalid block type"));
        // 14 bits: 5 for the literal/length count minus 257, 5 for the distance count minus 1, and
        // 4 for the code-length count minus 4.
        auto counts = bits(in, 14);
        if (!counts) return fail(counts.error());
        const int nlit = static_cast<int>(*counts & 31) + 257;
        const int ndist = static_cast<int>((*counts >> 5) & 31) + 1;
        const int ncode = static_cast<int>(*counts >> 10) + 4;
        if (nlit > 286) return fail(bad("too many length codes"));
        std::uint8_t cl[19] = {};
        for (int i = 0; i < ncode; ++i) {
            auto v = bits(in, 3);
            if (!v) return fail(v.error());
            cl[kOrder[i]] = static_cast<std::uint8_t>(*v);
        }
        Huff clh;
        if (!clh.build(cl, 19)) return fail(bad("bad code length code"));
        // Literal/length and distance lengths are read as one run, so a repeat may cross from one
        // table into the other.
        std::uint8_t l[288 + 32] = {};
        int i = 0;
        while (i < nlit + ndist) {
            auto sym = symbol(in, clh);
            if (!sym) return fail(sym.error());
            if (*sym < 16) {
                l[i++] = static_cast<std::uint8_t>(*sym);
                continue;
            }
            std::uint8_t val = 0;
            std::uint32_t rep;
            // 16 repeats the previous length 3-6 times, 17 writes 3-10 zeros and 18 writes 11-138
            // zeros; val stays 0 for the last two.
            if (*sym == 16) {
                if (i == 0) return fail(bad("repeat with no first length"));
                val = l[i - 1];
                auto r = bits(in, 2);
                if (!r) return fail(r.error());
                rep = 3 + *r;
            } else if (*sym == 17) {
                auto r = bits(in, 3);
                if (!r) return fail(r.error());
                rep = 3 + *r;
            } else {
                auto r = bits(in, 7);
                if (!r) return fail(r.error());
                rep = 11 + *r;
            }
            if (i + static_cast<int>(rep) > nlit + ndist) return fail(bad("too many code lengths"));
            while (rep--) l[i++] = val;
        }
        // Without a length for symbol 256 the block could never end.
        if (l[256] == 0) return fail(bad("no end-of-block code"));
        if (!lit_.build(l, nlit)) return fail(bad("bad literal/length code"));
        if (!dist_.build(l + nlit, ndist)) return fail(bad("bad distance code"));
        state_ = State::Codes;
        return {};
    }

    // bits_ holds nbits_ unread input bits, low bit first. stored_left_ counts the bytes left in a
    // stored block. match_left_ and match_dist_ describe a back-reference still being copied.
    // total_ counts every output byte and indexes win_.
    State state_ = State::Header;
    bool last_ = false;
    std::uint64_t bits_ = 0;
    int nbits_ = 0;
    std::uint32_t stored_left_ = 0;
    std::uint32_t match_left_ = 0;
    std::uint32_t match_dist_ = 0;
    std::uint64_t total_ = 0;
    Huff lit_, dist_;
    std::array<std::uint8_t, kWindow> win_{};
};

}  // namespace

// Each call gives a fresh decoder with an empty window, starting at a block header.
std::unique_ptr<Decoder> make_deflate64() { return std::make_unique<Inflate64>(); }

}  // namespace tolv::zip::detail
