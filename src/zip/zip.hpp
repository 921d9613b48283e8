#pragma once
// A small ZIP reader: the container (end-of-central-directory and ZIP64
// records, central directory, local headers) is ours; the codecs are ISA-L
// (Deflate, and the CRC-32), libbz2, liblzma and libzstd, plus our own
// Deflate64 decoder. Entries are streamed, never held whole, and their
// CRC-32 is checked as they stream.
// Error texts are the reader's own (English), callers wrap them as needed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace tolv::zip {

// Random access to the archive's bytes. Implementations must allow
// concurrent calls (entries may be read on several threads at once).
class Source {
public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // Reads exactly n bytes at offset, or fails with a text.
    virtual Result<void> read_exact(std::uint64_t offset, void* buf, std::size_t n) = 0;
    // The whole archive when it already lies in memory, so decoders can read
    // it in place; empty otherwise.
    virtual std::span<const std::uint8_t> memory() const { return {}; }
};

// An archive held in memory. The bytes must outlive the source.
class MemorySource final : public Source {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    explicit MemorySource(std::string_view bytes)
        : bytes_(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) {}
    std::uint64_t size() const override { return bytes_.size(); }
    Result<void> read_exact(std::uint64_t offset, void* buf, std::size_t n) override;
    std::span<const std::uint8_t> memory() const override { return bytes_; }

private:
    std::span<const std::uint8_t> bytes_;
};

enum Method : std::uint16_t {
    kStored = 0,
    kDeflate = 8,
    kDeflate64 = 9,
    kBzip2 = 12,
    kLzma = 14,
    kZstd = 93,
    kXz = 95,
};

struct Entry {
    std::string name;  // UTF-8 (CP437 names converted), as stored otherwise
    bool is_dir = false;  // the name ends with '/' or '\'
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;  // uncompressed
    std::uint64_t local_header_offset = 0;  // archive offset already applied
    bool encrypted() const { return (flags & 0x0001) != 0; }
};

// The decompressed content of one entry.
class EntryReader {
public:
    virtual ~EntryReader() = default;
    // Fills up to n bytes and returns how many; 0 means the entry ended and
    // its size and CRC-32 matched the central directory. Damaged data, a
    // wrong size or a CRC mismatch fail.
    virtual Result<std::size_t> read(void* buf, std::size_t n) = 0;
};

class Archive {
public:
    // Reads the end records and the whole central directory. The source must
    // outlive the archive and every reader opened from it.
    static Result<Archive> open(Source& src);

    std::size_t size() const { return entries_.size(); }
    const Entry& entry(std::size_t i) const { return entries_[i]; }
    const std::vector<Entry>& entries() const { return entries_; }

    // What opening the entry would refuse (encryption, method, local
    // header), without starting a decoder. Gives where its data starts.
    Result<std::uint64_t> check_entry(std::size_t i) const;
    // Checks the entry and starts streaming it. Safe to call from several
    // threads.
    Result<std::unique_ptr<EntryReader>> open_entry(std::size_t i) const;
    // Starts streaming an entry that `check_entry` passed, from the data
    // offset it gave, without reading its local header again.
    Result<std::unique_ptr<EntryReader>> open_entry(std::size_t i, std::uint64_t data_offset) const;

private:
    explicit Archive(Source& src) : src_(&src) {}
    Source* src_;
    std::vector<Entry> entries_;
};

// CP437 bytes as UTF-8 (ASCII kept as it is).
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace tolv::zip
