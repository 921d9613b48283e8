/*
 * Reads a ZIP archive's central directory and opens its entries as decompressing streams.
 * Archive::open locates the end record through find_end, which follows a ZIP64 locator when one is
 * present. It reads the whole central directory at once and builds the entry list, shifting
 * local-header offsets by any data placed before the archive. check_entry tests method, encryption
 * and the local header and returns the data offset. open_entry then pairs a codec with a Reader
 * that checks the produced size and CRC-32. The Source is used by the Archive and by every reader
 * after open returns, so it must outlive them.
 */
#include <isa-l/crc.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "util/text.hpp"
#include "zip/detail.hpp"
#include "zip/zip.hpp"

namespace tolv::zip {
namespace {

// Record signatures are compared as little-endian 32-bit words; the sizes that follow are each
// record's fixed part.
constexpr std::uint32_t kSigLocal = 0x04034b50;
constexpr std::uint32_t kSigCentral = 0x02014b50;
constexpr std::uint32_t kSigEnd = 0x06054b50;
constexpr std::uint32_t kSigEnd64 = 0x06064b50;
constexpr std::uint32_t kSigLocator64 = 0x07064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
// Far beyond any real archive's central directory; it is read whole.
constexpr std::uint64_t kMaxCentralDirectory = std::uint64_t{512} << 20;

// Little-endian decoding from raw bytes; callers make sure enough bytes are there.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint64_t le64(const std::uint8_t* p) { return std::uint64_t{le32(p)} | (std::uint64_t{le32(p + 4)} << 32); }

// Filled from the classic end record and overwritten from the ZIP64 one when present. pos then
// marks where the central directory must end.
struct EndRecord {
    std::uint64_t pos = 0;  // where the record that gave cd_size/cd_offset starts
    std::uint64_t entries = 0;
    std::uint64_t cd_size = 0;
    std::uint64_t cd_offset = 0;
};

Result<EndRecord> find_end(Source& src) {
    const std::uint64_t size = src.size();
    if (size < kEndSize) return fail("not a ZIP archive: too short to hold an end of central directory record");
    // The record sits at the end, before a comment of at most 65,535 bytes.
    const std::uint64_t span = std::min<std::uint64_t>(size, kEndSize + 0xFFFF);
    std::vector<std::uint8_t> tail(span);
    if (auto r = src.read_exact(size - span, tail.data(), tail.size()); !r) return fail(r.error());
    std::size_t at = std::string::npos;
    // Scans backwards so the signature nearest the file's end wins. It starts at the last offset
    // where a whole 22-byte record fits: for a 100-byte file, i begins at 78.
    for (std::size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
        if (le32(&tail[i]) == kSigEnd) {
            at = i;
            break;
        }
    }
    if (at == std::string::npos) return fail("not a ZIP archive: end of central directory not found");
    const std::uint8_t* e = &tail[at];
    EndRecord end;
    // Turns the offset within the tail into an offset within the file.
    end.pos = size - span + at;
    const std::uint16_t disk = le16(e + 4), cd_disk = le16(e + 6);
    const std::uint16_t on_disk = le16(e + 8), total = le16(e + 10);
    end.entries = total;
    end.cd_size = le32(e + 12);
    end.cd_offset = le32(e + 16);

    // A ZIP64 locator directly before the record points at the ZIP64 end record.
    bool zip64 = false;
    // A locator can only be present if its 20 bytes fit before the end record.
    if (end.pos >= kLocatorSize) {
        std::array<std::uint8_t, kLocatorSize> loc{};
        if (auto r = src.read_exact(end.pos - kLocatorSize, loc.data(), loc.size()); !r) return fail(r.error());
        if (le32(loc.data()) == kSigLocator64) {
            zip64 = true;
            // The disk holding the ZIP64 end record must be 0, and the total disk count at most 1.
            if (le32(loc.data() + 4) != 0 || le32(loc.data() + 16) > 1)
                return fail("multi-disk archives are not supported");
            const std::uint64_t off64 = le64(loc.data() + 8);
            // Some writers put data before the archive; the record then lies
            // right before the locator rather than at its recorded offset.
            std::uint64_t candidates[2] = {off64, end.pos - kLocatorSize >= kEnd64Size ? end.pos - kLocatorSize - kEnd64Size : off64};
            bool found = false;
            for (std::uint64_t c : candidates) {
                // Written as a subtraction so that c + 56 cannot overflow when c is near the top
                // of the range.
                if (c > size || size - c < kEnd64Size) continue;
                std::array<std::uint8_t, kEnd64Size> r64{};
                if (auto r = src.read_exact(c, r64.data(), r64.size()); !r) return fail(r.error());
                if (le32(r64.data()) != kSigEnd64) continue;
                // Both disk numbers must be 0, and the count of entries on this disk must equal
                // the total.
                if (le32(r64.data() + 16) != 0 || le32(r64.data() + 20) != 0 || le64(r64.data() + 24) != le64(r64.data() + 32))
                    return fail("multi-disk archives are not supported");
                end.entries = le64(r64.data() + 32);
                end.cd_size = le64(r64.data() + 40);
                end.cd_offset = le64(r64.data() + 48);
                // From here pos is the ZIP64 record, so the central directory is expected to end
                // right before it.
                end.pos = c;
                found = true;
                break;
            }
            if (!found) return fail("invalid ZIP64 end of central directory record");
        }
    }
    if (!zip64) {
        // Without a ZIP64 locator, 0xFFFF and 0xFFFFFFFF are taken as the
        // values they are (an archive may hold exactly 65,535 entries).
        if (disk != 0 || cd_disk != 0 || on_disk != total) return fail("multi-disk archives are not supported");
    }
    // The directory lies before the record that describes it. This also keeps cd_pos = pos -
    // cd_size in open from wrapping.
    if (end.cd_size > end.pos) return fail("central directory is larger than the archive");
    if (end.cd_size > kMaxCentralDirectory) return fail("central directory is too large");
    // Each central header takes at least 46 bytes, so cd_size 100 allows at most 2 entries. This
    // also bounds the reserve in open.
    if (end.entries > end.cd_size / kCentralSize) return fail("central directory is damaged: too many entries for its size");
    return end;
}

// The need_ flags mark fields whose 32-bit value was saturated. Only those are read from the ZIP64
// block, in the order sizes, then offset, then disk, each written through its pointer.
struct Extra64 {
    std::uint64_t* usize;
    std::uint64_t* csize;
    std::uint64_t* offset;
    bool need_u, need_c, need_o, need_disk;
};

Result<void> read_zip64_extra(std::span<const std::uint8_t> extra, Extra64 x) {
    std::size_t i = 0;
    // Walks the id/length blocks; a block that runs past the end stops the walk instead of being
    // read.
    while (i + 4 <= extra.size()) {
        const std::uint16_t id = le16(&extra[i]);
        const std::uint16_t len = le16(&extra[i + 2]);
        if (i + 4 + len > extra.size()) break;
        if (id == 0x0001) {
            const std::uint8_t* p = &extra[i + 4];
            std::size_t left = len;
            auto take = [&](std::uint64_t* dst) -> bool {
                if (left < 8) return false;
                *dst = le64(p);
                p += 8;
                left -= 8;
                return true;
            };
            if (x.need_u && !take(x.usize)) return fail("central directory is damaged: short ZIP64 extra field");
            if (x.need_c && !take(x.csize)) return fail("central directory is damaged: short ZIP64 extra field");
            if (x.need_o && !take(x.offset)) return fail("central directory is damaged: short ZIP64 extra field");
            // The disk number is checked only when it was saturated and the block still holds 4
            // bytes for it.
            if (x.need_disk && left >= 4 && le32(p) != 0) return fail("multi-disk archives are not supported");
            return {};
        }
        i += 4 + len;
    }
    // A saturated field with no 0x0001 block has no real value anywhere, so the entry is damaged.
    if (x.need_u || x.need_c || x.need_o) return fail("central directory is damaged: ZIP64 extra field missing");
    return {};
}

// The CRC and size check around a codec.
class Reader final : public EntryReader {
public:
    // The Input is limited to the recorded compressed size, so a decoder can never read into the
    // next entry.
    Reader(Source& src, std::uint64_t data_off, const Entry& e, std::unique_ptr<detail::Decoder> dec)
        : in_(src, data_off, e.compressed_size), dec_(std::move(dec)), size_(e.size), crc_expected_(e.crc32) {}

    Result<std::size_t> read(void* buf, std::size_t n) override {
        // done_ is set at the first end or error, so every later call returns 0 without touching
        // the decoder.
        if (done_ || n == 0) return std::size_t{0};
        // Ask for at most one byte past the recorded size, so an over-long
        // stream is caught without running far past it.
        const std::uint64_t left = size_ - produced_;
        // If size is 10 and produced is 10, then left is 0 and want is 1: a decoder that still
        // yields a byte is caught just below.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, left + 1));
        auto* out = static_cast<std::uint8_t*>(buf);
        auto got = dec_->decode(in_, out, want);
        if (!got) {
            done_ = true;
            return fail(got.error());
        }
        // A 0 from decode means the stream has ended; only then are the size and CRC compared.
        if (*got == 0) {
            done_ = true;
            if (produced_ != size_) return fail("entry data is shorter than its recorded size (damaged archive)");
            if (crc_ != crc_expected_) return fail("CRC-32 mismatch: the entry's data is damaged");
            return std::size_t{0};
        }
        if (*got > left) {
            done_ = true;
            return fail("entry data is longer than its recorded size (damaged archive)");
        }
        produced_ += *got;
        // The running CRC covers every byte handed out, starting from 0.
        crc_ = crc32_gzip_refl(crc_, out, *got);
        return *got;
    }

private:
    detail::Input in_;
    std::unique_ptr<detail::Decoder> dec_;
    std::uint64_t size_;
    std::uint64_t produced_ = 0;
    std::uint32_t crc_expected_;
    std::uint32_t crc_ = 0;
    bool done_ = false;
};

}  // namespace

// The bound is tested as a subtraction so offset + n cannot overflow.
Result<void> MemorySource::read_exact(std::uint64_t offset, void* buf, std::size_t n) {
    if (offset > bytes_.size() || bytes_.size() - offset < n) return fail("unexpected end of archive");
    if (n) std::memcpy(buf, bytes_.data() + offset, n);
    return {};
}

Result<Archive> Archive::open(Source& src) {
    auto end = find_end(src);
    if (!end) return fail(end.error());

    // Data prepended to the archive shifts every recorded offset.
    std::uint64_t shift = 0;
    // In an archive with nothing prepended, the directory ends where the end record starts.
    // Example: end at 1000 with cd_size 200 gives cd_pos 800; a recorded offset of 700 means 100
    // bytes were prepended, so shift is 100.
    const std::uint64_t cd_pos = end->pos - end->cd_size;
    if (cd_pos != end->cd_offset) {
        if (end->cd_offset > cd_pos) return fail("central directory is damaged: it overlaps its end record");
        shift = cd_pos - end->cd_offset;
    }

    // The whole directory is read in one read; its size is capped at 512 MiB by find_end.
    std::vector<std::uint8_t> cd(static_cast<std::size_t>(end->cd_size));
    if (auto r = src.read_exact(cd_pos, cd.data(), cd.size()); !r) return fail(r.error());

    Archive a(src);
    a.entries_.reserve(static_cast<std::size_t>(end->entries));
    std::size_t p = 0;
    for (std::uint64_t i = 0; i < end->entries; ++i) {
        // p only moves past lengths already checked to fit, so cd.size() - p never underflows.
        if (cd.size() - p < kCentralSize || le32(&cd[p]) != kSigCentral)
            return fail("central directory is damaged: bad entry header");
        const std::uint8_t* h = &cd[p];
        Entry e;
        e.flags = le16(h + 8);
        e.method = le16(h + 10);
        e.crc32 = le32(h + 16);
        e.compressed_size = le32(h + 20);
        e.size = le32(h + 24);
        const std::size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
        const std::uint16_t disk = le16(h + 34);
        e.local_header_offset = le32(h + 42);
        // The name, extra field and comment must all fit inside the directory that remains.
        if (cd.size() - p - kCentralSize < name_len + extra_len + comment_len)
            return fail("central directory is damaged: entry runs past its end");
        std::string_view raw(reinterpret_cast<const char*>(h + kCentralSize), name_len);
        std::span<const std::uint8_t> extra(h + kCentralSize + name_len, extra_len);
        // 0xFFFFFFFF in a size or offset field, or 0xFFFF in the disk field, means the real value
        // is in the ZIP64 extra field.
        Extra64 x{&e.size, &e.compressed_size, &e.local_header_offset, e.size == 0xFFFFFFFF,
                  e.compressed_size == 0xFFFFFFFF, e.local_header_offset == 0xFFFFFFFF, disk == 0xFFFF};
        if (auto r = read_zip64_extra(extra, x); !r) return fail(r.error());
        if (disk != 0 && disk != 0xFFFF) return fail("multi-disk archives are not supported");
        // Bit 11: the name is UTF-8; otherwise it is CP437.
        e.name = (e.flags & 0x0800) ? text::repair_utf8(raw) : cp437_to_utf8(raw);
        // A trailing slash or backslash in the name marks a folder entry.
        e.is_dir = !e.name.empty() && (e.name.back() == '/' || e.name.back() == '\\');
        // Guards the addition of shift against overflow.
        if (e.local_header_offset > std::numeric_limits<std::uint64_t>::max() - shift)
            return fail("central directory is damaged: bad local header offset");
        e.local_header_offset += shift;
        a.entries_.push_back(std::move(e));
        // Moves to the next header, past this one's variable-length parts.
        p += kCentralSize + name_len + extra_len + comment_len;
    }
    return a;
}

Result<std::uint64_t> Archive::check_entry(std::size_t i) const {
    if (i >= entries_.size()) return fail("no such entry");
    const Entry& e = entries_[i];
    // Flag bit 0x0040 is refused as encryption too, whatever encrypted() reports.
    if (e.encrypted() || (e.flags & 0x0040)) return fail("entry \"" + e.name + "\" is encrypted: a password is required");
    switch (e.method) {
        case kStored:
        case kDeflate:
        case kDeflate64:
        case kBzip2:
        case kLzma:
        case kZstd:
        case kXz:
            break;
        default:
            return fail("entry \"" + e.name + "\": unsupported compression method " + std::to_string(e.method));
    }
    // Stored data is copied unchanged, so its two sizes must agree.
    if (e.method == kStored && e.compressed_size != e.size)
        return fail("entry \"" + e.name + "\": stored data size differs from its recorded size");

    const std::uint64_t total = src_->size();
    if (e.local_header_offset > total || total - e.local_header_offset < kLocalSize)
        return fail("entry \"" + e.name + "\": damaged local header");
    std::array<std::uint8_t, kLocalSize> lh{};
    if (auto r = src_->read_exact(e.local_header_offset, lh.data(), lh.size()); !r) return fail(r.error());
    if (le32(lh.data()) != kSigLocal) return fail("entry \"" + e.name + "\": damaged local header");
    // Uses the local header's own name and extra lengths, at offsets 26 and 28, which can differ
    // from the central ones. Offset 1000 with a name of 8 and an extra of 20 puts the data at
    // 1058.
    const std::uint64_t data_off = e.local_header_offset + kLocalSize + le16(lh.data() + 26) + le16(lh.data() + 28);
    // The compressed data has to fit before the end of the source.
    if (data_off > total || total - data_off < e.compressed_size)
        return fail("entry \"" + e.name + "\": data runs past the end of the archive");
    return data_off;
}

// Checks the entry and then decodes from the offset check_entry found.
Result<std::unique_ptr<EntryReader>> Archive::open_entry(std::size_t i) const {
    auto off = check_entry(i);
    if (!off) return fail(off.error());
    return open_entry(i, *off);
}

// Decodes from the caller's offset without checking the method, encryption or local header again.
Result<std::unique_ptr<EntryReader>> Archive::open_entry(std::size_t i, std::uint64_t data_offset) const {
    if (i >= entries_.size()) return fail("no such entry");
    const Entry& e = entries_[i];
    std::unique_ptr<detail::Decoder> dec;
    switch (e.method) {
        case kStored: dec = detail::make_stored(); break;
        case kDeflate: dec = detail::make_deflate(); break;
        case kDeflate64: dec = detail::make_deflate64(); break;
        case kBzip2: dec = detail::make_bzip2(); break;
        case kLzma: dec = detail::make_lzma(e.size); break;
        case kZstd: dec = detail::make_zstd(); break;
        // When check_entry ran first, the only method left for the default branch is kXz.
        default: dec = detail::make_xz(); break;
    }
    return std::unique_ptr<EntryReader>(new Reader(*src_, data_offset, e, std::move(dec)));
}

// Every value in kHigh is a single BMP code unit, so the bytes are widened to UTF-16 and converted
// once through text::from_utf16.
std::string cp437_to_utf8(std::string_view bytes) {
    static constexpr char16_t kHigh[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
        0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
        0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
        0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
        0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
        0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
        0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
        0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
        0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
        0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
    std::u16string wide;
    wide.reserve(bytes.size());
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        // Bytes below 0x80 stay ASCII; a higher byte b reads kHigh[b - 0x80].
        wide.push_back(b < 0x80 ? char16_t{b} : kHigh[b - 0x80]);
    }
    return text::from_utf16(wide);
}

}  // namespace tolv::zip
