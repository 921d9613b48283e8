/*
 * Tests of zip::Archive: opening archives, listing entries and streaming their data back, using
 * the fixtures from zip/fixtures.hpp. Archives are read through zip::MemorySource and through
 * ChunkedSource, which offers only size and read_exact, and read_all drains one entry with a
 * chosen buffer size. ToolArchives builds the tool-made archives once per suite in a temporary
 * folder; the ZipBuilt tests cover hand-built methods, ZIP64 layouts and name encodings; the
 * ZipBroken tests check that opening or reading fails with the expected text in the error.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "zip/fixtures.hpp"
#include "zip/zip.hpp"

namespace fs = std::filesystem;
using namespace tolv;
using namespace tolv::test::zipfix;

namespace {

// A source that does not lie in memory, so entries go through the chunked
// reads that archives on disk use.
class ChunkedSource final : public zip::Source {
public:
    explicit ChunkedSource(std::string bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    // Fails when fewer than n bytes lie at off; checking off first and then size - off < n keeps
    // off + n from overflowing near 2^64.
    Result<void> read_exact(std::uint64_t off, void* buf, std::size_t n) override {
        if (off > bytes_.size() || bytes_.size() - off < n) return fail("short read");
        std::memcpy(buf, bytes_.data() + off, n);
        return {};
    }

private:
    std::string bytes_;
};

// Opens the entry, then calls read with a chunk-sized buffer until it returns 0, appending each
// piece; the first error from open or read is returned. With chunk 1 a 1,004-byte entry takes
// 1,004 reads plus the final one that returns 0.
Result<std::string> read_all(const zip::Archive& a, std::size_t i, std::size_t chunk = 64 * 1024) {
    auto r = a.open_entry(i);
    if (!r) return fail(r.error());
    std::string out, buf(chunk, '\0');
    for (;;) {
        auto n = (*r)->read(buf.data(), buf.size());
        if (!n) return fail(n.error());
        if (*n == 0) return out;
        out.append(buf.data(), *n);
    }
}

// Files only; folder entries are compared separately against sample_dirs.
std::map<std::string, std::string> expected_files() {
    std::map<std::string, std::string> m;
    for (const auto& f : sample_files()) m[f.name] = f.data;
    return m;
}

class ToolArchives : public ::testing::Test {
protected:
    // The folder is named after the process id so parallel runs do not share it; the archives are
    // made once per suite and held through static pointers.
    static void SetUpTestSuite() {
        work_ = new fs::path(fs::temp_directory_path() / ("tolv-zip-" + std::to_string(::getpid())));
        archives_ = new std::map<std::string, fs::path>(tool_archives(*work_));
    }
    // Removes the folder with every archive in it, then frees both objects.
    static void TearDownTestSuite() {
        fs::remove_all(*work_);
        delete work_;
        delete archives_;
    }
    static fs::path* work_;
    static std::map<std::string, fs::path>* archives_;
};
fs::path* ToolArchives::work_ = nullptr;
std::map<std::string, fs::path>* ToolArchives::archives_ = nullptr;

// Every tool-made archive reads back the sample tree byte for byte, from
// memory and through chunked reads, with the method we expect on big.bin.
TEST_F(ToolArchives, EveryMethodReadsBackTheSampleTree) {
    // One entry per archive the script makes; archives_ holds each file of the output folder, so
    // the size assert below fails on an extra or missing archive.
    const std::map<std::string, std::uint16_t> method_of_big = {
        {"py_stored", zip::kStored}, {"py_deflate", zip::kDeflate}, {"py_bzip2", zip::kBzip2},
        {"py_lzma", zip::kLzma},     {"7z_deflate64", zip::kDeflate64}, {"7z_xz", zip::kXz},
    };
    ASSERT_EQ(archives_->size(), method_of_big.size());
    for (const auto& [name, method] : method_of_big) {
        SCOPED_TRACE(name);
        const std::string bytes = read_native(archives_->at(name));
        zip::MemorySource mem(bytes);
        ChunkedSource chunked(bytes);
        // The same bytes go through both sources, so the in-memory and chunked paths must give the
        // same results.
        for (zip::Source* src : {static_cast<zip::Source*>(&mem), static_cast<zip::Source*>(&chunked)}) {
            auto a = zip::Archive::open(*src);
            ASSERT_TRUE(a) << a.error();
            std::map<std::string, std::string> files;
            std::set<std::string> dirs;
            for (std::size_t i = 0; i < a->size(); ++i) {
                const auto& e = a->entry(i);
                // Folder entries are collected by name and not read.
                if (e.is_dir) {
                    dirs.insert(e.name);
                    continue;
                }
                if (e.name == "dir/sub/big.bin") {
                    EXPECT_EQ(e.method, method);
                }
                auto data = read_all(*a, i);
                ASSERT_TRUE(data) << e.name << ": " << data.error();
                files[e.name] = *data;
            }
            EXPECT_EQ(files, expected_files());
            const auto want_dirs = sample_dirs();
            EXPECT_EQ(dirs, std::set<std::string>(want_dirs.begin(), want_dirs.end()));
        }
    }
}

// Our Deflate64 decoder keeps its place across tiny output buffers (long
// matches and stored blocks split mid-way).
TEST_F(ToolArchives, Deflate64ResumesAcrossTinyReads) {
    const std::string bytes = read_native(archives_->at("7z_deflate64"));
    zip::MemorySource src(bytes);
    auto a = zip::Archive::open(src);
    ASSERT_TRUE(a) << a.error();
    const auto want = expected_files();
    for (std::size_t i = 0; i < a->size(); ++i) {
        if (a->entry(i).is_dir) continue;
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{300}}) {
            // Byte-by-byte reads are skipped above 400,000 bytes, which leaves out the
            // 1,300,000-byte noise.bin while the roughly 270 KB big.bin is still read one byte at
            // a time.
            if (chunk == 1 && a->entry(i).size > 400'000) continue;
            auto data = read_all(*a, i, chunk);
            ASSERT_TRUE(data) << data.error();
            EXPECT_EQ(*data, want.at(a->entry(i).name)) << a->entry(i).name << " chunk " << chunk;
        }
    }
}

// Entries the tools do not write: Zstandard, LZMA without end marker, ZIP64
// (with data before the archive), CP437 and UTF-8 names.
TEST(ZipBuilt, HandBuiltMethodsAndZip64) {
    const std::string big = long_distance_text();
    const std::string small = "pequeño\n";
    struct Case {
        const char* what;
        std::vector<RawEntry> entries;
        BuildOptions opt;
    };
    // Returns a copy of the entry marked for ZIP64 headers.
    auto z64 = [](RawEntry e) {
        e.zip64 = true;
        return e;
    };
    // The prefix cases put bytes before an archive whose offsets ignore them, 1000 'x' before a
    // ZIP64 archive and "MZ stub" before a classic one, and the archive must still open and read
    // back.
    std::vector<Case> cases = {
        {"zstd", {zstd_entry("a/big.bin", big), zstd_entry("s.txt", small)}, {}},
        {"lzma without end marker", {lzma_no_eos_entry("a/big.bin", big), lzma_no_eos_entry("s.txt", small)}, {}},
        {"zip64 records", {z64(deflate_entry("a/big.bin", big)), z64(stored("s.txt", small))}, {.zip64_end = true, .prefix = {}}},
        {"zip64 after a prefix",
         {z64(zstd_entry("a/big.bin", big)), z64(stored("s.txt", small))},
         {.zip64_end = true, .prefix = std::string(1000, 'x')}},
        {"classic after a prefix", {deflate_entry("a/big.bin", big), stored("s.txt", small)}, {.zip64_end = false, .prefix = "MZ stub"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = build_zip(c.entries, c.opt);
        // Each case is read through both sources, each made fresh for its pass.
        for (bool chunked : {false, true}) {
            zip::MemorySource mem(bytes);
            ChunkedSource ch(bytes);
            zip::Source& src = chunked ? static_cast<zip::Source&>(ch) : mem;
            auto a = zip::Archive::open(src);
            ASSERT_TRUE(a) << a.error();
            ASSERT_EQ(a->size(), 2u);
            EXPECT_EQ(a->entry(0).name, "a/big.bin");
            EXPECT_EQ(a->entry(0).size, big.size());
            auto d0 = read_all(*a, 0);
            ASSERT_TRUE(d0) << d0.error();
            EXPECT_EQ(*d0, big);
            auto d1 = read_all(*a, 1);
            ASSERT_TRUE(d1) << d1.error();
            EXPECT_EQ(*d1, small);
        }
    }
}

// Deflate64's length code 285 carries 16 extra bits (3 to 65,538); 7-Zip
// never writes lengths past 257, so this block is built by hand: fixed
// Huffman codes, a literal 'a', then length 3 + 1000 at distance 1.
TEST(ZipBuilt, Deflate64LongLengthCode) {
    std::string out;
    std::uint32_t acc = 0;
    int n = 0;
    // Deflate packs fields least significant bit first; acc holds the n bits of the byte still
    // being filled.
    auto bits = [&](std::uint32_t v, int count) {  // LSB first
        for (int i = 0; i < count; ++i) {
            acc |= ((v >> i) & 1u) << n;
            if (++n == 8) {
                out.push_back(static_cast<char>(acc));
                acc = 0;
                n = 0;
            }
        }
    };
    // Huffman codes are sent from their most significant bit, so huff feeds them into bits one bit
    // at a time from the top.
    auto huff = [&](std::uint32_t code, int len) {  // MSB first
        for (int i = len - 1; i >= 0; --i) bits((code >> i) & 1u, 1);
    };
    bits(1, 1);           // final block
    bits(1, 2);           // fixed Huffman
    // Fixed codes for literals 0 to 143 are 8 bits from 0x30, so 'a' (97) is 0x30 + 97; symbols
    // 280 to 287 are 8 bits from 0xC0, so 285 is 0xC5.
    huff(0x30 + 'a', 8);  // literal
    huff(0xC0 + 5, 8);    // symbol 285
    bits(1000, 16);       // length 3 + 1000
    // Fixed distance codes are 5 bits and code 0 means distance 1, so the copy repeats the last
    // 'a'; end of block, symbol 256, is the 7-bit code 0.
    huff(0, 5);           // distance 1
    huff(0, 7);           // end of block
    // Flushes the last partial byte with its unused high bits at zero.
    if (n) out.push_back(static_cast<char>(acc));
    // One literal plus 3 + 1000 copied bytes gives 1004.
    const std::string want(1004, 'a');
    RawEntry e{"long.bin", out, zip::kDeflate64, 0, crc_of(want), want.size()};
    const std::string bytes = build_zip({e});
    zip::MemorySource src(bytes);
    auto a = zip::Archive::open(src);
    ASSERT_TRUE(a) << a.error();
    // Reads of 100 bytes end inside the 1003-byte copy, so the match must resume across calls.
    auto data = read_all(*a, 0, 100);
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ(*data, want);
}

TEST(ZipBuilt, NamesInCp437AndUtf8) {
    RawEntry cp = stored(std::string("\x80\xa4\xe1.txt"), "x");  // Ç ñ ß in CP437
    RawEntry utf = stored("\xc3\x87\xc3\xb1\xc3\x9f.txt", "y");
    // Flag 0x0800 marks the name as UTF-8; entry 0 has no flag, so its bytes are read as CP437 and
    // must come out as the same UTF-8 name as entry 1.
    utf.flags = 0x0800;
    RawEntry ascii = stored("plain/dir/", "");
    RawEntry box = stored(std::string("\xb0\xff.txt"), "z");  // light shade, no-break space
    const std::string bytes = build_zip({cp, utf, ascii, box});
    zip::MemorySource src(bytes);
    auto a = zip::Archive::open(src);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->entry(0).name, "\xc3\x87\xc3\xb1\xc3\x9f.txt");
    EXPECT_EQ(a->entry(1).name, "\xc3\x87\xc3\xb1\xc3\x9f.txt");
    EXPECT_FALSE(a->entry(0).is_dir);
    // A name ending in '/' is a folder entry.
    EXPECT_TRUE(a->entry(2).is_dir);
    EXPECT_EQ(a->entry(3).name, "\xe2\x96\x91\xc2\xa0.txt");
}

// Archives that must not open, each with the reader's reason.
TEST(ZipBroken, OpeningFailsWithAReason) {
    const std::string good = build_zip({stored("a.txt", "abc")});
    // The archive ends with the 22-byte end record, preceded by one 51-byte central header (46
    // fixed bytes plus "a.txt"), so size - 22 - 51 is that header's first byte.
    std::string cut_cd = good;
    cut_cd[good.size() - 22 - 51] = 'X';  // the central entry's signature
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    };
    // Each reason only has to occur somewhere in the error text. In the ZIP64 multi-disk case the
    // classic record shows 0xFFFF, so disk 2 is found only in the ZIP64 record; the last case
    // claims 5000 entries against one 51-byte central header.
    std::vector<Case> cases = {
        {"empty", "", "not a ZIP archive"},
        {"html page", "<html><body>404 Not Found</body></html>", "not a ZIP archive"},
        {"multi-disk", build_zip({stored("a.txt", "abc")}, {.zip64_end = false, .prefix = {}, .disk = 1}), "multi-disk"},
        {"multi-disk zip64", build_zip({stored("a.txt", "abc")}, {.zip64_end = true, .prefix = {}, .disk = 2}), "multi-disk"},
        {"damaged central directory", cut_cd, "central directory is damaged"},
        {"more entries than fit", build_zip({stored("a.txt", "abc")}, {.zip64_end = false, .prefix = {}, .disk = 0, .claim_entries = 5000}), "central directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zip::MemorySource src(c.bytes);
        auto a = zip::Archive::open(src);
        ASSERT_FALSE(a);
        EXPECT_NE(a.error().find(c.reason), std::string::npos) << a.error();
    }
}

// Entries that open or stream with an error, while the archive itself opens.
TEST(ZipBroken, EntryFailures) {
    // Each broken entry is placed after a good "ok.txt" that must still read, so a failure stays
    // with its entry.
    const std::string text = long_distance_text();
    RawEntry enc = stored("secret.txt", "abc");
    // Flag bit 0 marks the entry as encrypted.
    enc.flags = 0x0001;
    RawEntry ppmd = stored("ppmd.bin", "abc");
    ppmd.method = 98;
    RawEntry badsig = stored("sig.txt", "abc");
    badsig.bad_local_sig = true;
    RawEntry badcrc = stored("crc.txt", "abc");
    // Flipping the lowest bit makes the recorded CRC-32 differ from that of the data.
    badcrc.crc ^= 1;
    RawEntry garbage = deflate_entry("garbage.bin", text);
    // Same length as the real Deflate stream, every byte 0xFF.
    garbage.payload = std::string(garbage.payload.size(), '\xff');
    RawEntry truncated = deflate_entry("short.bin", text);
    truncated.payload.resize(truncated.payload.size() / 2);
    RawEntry longer = deflate_entry("longer.bin", text);
    // Recorded size 10 bytes below the real output; shorter gets 10 bytes above it.
    longer.size -= 10;
    RawEntry shorter = deflate_entry("shorter.bin", text);
    shorter.size += 10;
    RawEntry zbad = zstd_entry("z.bin", text);
    // Flips one byte mid-frame; the reason "" matches any error text, so this case only checks
    // that reading fails.
    zbad.payload[zbad.payload.size() / 2] ^= 0x55;
    // One fixed-code block whose first symbol copies from before the start.
    RawEntry backref = deflate_entry("back.bin", "abc");
    backref.payload = std::string("\x03\x02\x00", 3);
    RawEntry d64bad = deflate_entry("d64.bin", text);
    // The Deflate stream is labelled with method 9 and its fourth byte is altered; it too is
    // checked only for failure.
    d64bad.method = 9;
    d64bad.payload[3] ^= 0x5a;

    struct Case {
        RawEntry e;
        bool fails_on_open;
        const char* reason;
    };
    std::vector<Case> cases = {
        {enc, true, "password is required"},
        {ppmd, true, "unsupported compression method 98"},
        {badsig, true, "damaged local header"},
        {badcrc, false, "CRC-32 mismatch"},
        {garbage, false, "invalid Deflate data"},
        {backref, false, "invalid Deflate data: invalid distance too far back"},
        {truncated, false, "ends early"},
        {longer, false, "longer than its recorded size"},
        {shorter, false, "shorter than its recorded size"},
        {zbad, false, ""},
        {d64bad, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.e.name);
        const std::string bytes = build_zip({stored("ok.txt", "fine"), c.e});
        zip::MemorySource src(bytes);
        auto a = zip::Archive::open(src);
        ASSERT_TRUE(a) << a.error();
        ASSERT_TRUE(read_all(*a, 0));
        auto opened = a->open_entry(1);
        // Cases marked fails_on_open must fail at open_entry; the others open and fail while
        // reading, and read_all reaches the error in both cases.
        ASSERT_EQ(!opened, c.fails_on_open);
        auto data = read_all(*a, 1);
        ASSERT_FALSE(data);
        EXPECT_NE(data.error().find(c.reason), std::string::npos) << data.error();
    }
}

}  // namespace
