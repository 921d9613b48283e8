/*
 * Deterministic test data and archive writers for the ZIP tests. The generators return the same
 * bytes on every run, sample_files and sample_dirs describe one tree, and tool_archives writes
 * that tree to disk and turns it into archives through the script. The entry makers store or
 * compress data into a RawEntry holding the stored payload, the method, the CRC-32 and the size of
 * the uncompressed data. build_zip then lays the entries out as local headers, a central directory
 * and end records, little-endian through put16, put32 and put64, and returns the archive as one
 * string.
 */
#pragma once
// ZIP fixtures made at test time: a sample tree, archives of it written by
// Python's zipfile and 7-Zip (make_fixtures.py), and a raw builder for what
// those tools do not write (Zstandard, LZMA without end marker, ZIP64,
// damaged and odd archives). Shared by the reader's and the installer's tests.
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolv::test::zipfix {

namespace fs = std::filesystem;

// One file of the sample tree; data is exactly what the reader must give back for it.
struct SampleFile {
    std::string name;  // '/' separated
    std::string data;
};

// Text whose 45 KB block repeats, so Deflate64 has to reach past 32 KiB.
inline std::string long_distance_text() {
    // A 32-bit linear congruential generator with a fixed seed, so each run builds the same text;
    // each call yields 15 bits of the state.
    std::uint32_t s = 7;
    auto next = [&] {
        s = s * 1103515245u + 12345u;
        return (s >> 16) & 0x7FFF;
    };
    std::vector<std::string> words;
    for (int i = 0; i < 400; ++i) {
        std::string w;
        // Words are 2 to 9 letters, drawn from 'a' to 'p'.
        const int len = 2 + static_cast<int>(next() % 8);
        for (int k = 0; k < len; ++k) w.push_back(static_cast<char>('a' + next() % 16));
        words.push_back(w);
    }
    // The block stops at the first word that takes it to 45,000 bytes or more, so it is at most
    // 45,009 bytes long.
    std::string block;
    while (block.size() < 45000) block += words[next() % words.size()] + ' ';
    std::string out;
    // Six copies give about 270 KB whose repeats lie one block apart, more than 32 KiB but within
    // 64 KiB.
    for (int i = 0; i < 6; ++i) out += block;
    return out;
}

// Mixed content: three quarters noise, one quarter text, in 64 KiB blocks,
// roughly what mod packs compress to.
inline std::string mixed(std::size_t n, std::uint64_t seed) {
    std::string out(n, '\0');
    // The seed is spread by a 64-bit multiply; the +1 keeps seed 0 from giving the zero state, on
    // which xorshift stays at zero.
    std::uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    static const char* words[] = {"vehicle ", "texture ", "stream ", "handling ", "meta ", "ytd ", "yft ", "lod "};
    for (std::size_t i = 0; i < n; i += 65536) {
        const std::size_t end = std::min(n, i + 65536);
        // Block index i / 65536 picks the kind, so blocks 3, 7, 11 and so on are text: with n =
        // 200,000 the blocks start at 0, 65536, 131072 and 196608, and only the last, 3,392 bytes
        // long, is text.
        const bool text = ((i / 65536) % 4) == 3;
        for (std::size_t k = i; k < end;) {
            s ^= s << 13;
            s ^= s >> 7;
            s ^= s << 17;
            if (text) {
                const char* w = words[s % 8];
                // A word that would cross the block end is cut there, so each block except a
                // shorter last one is exactly 65536 bytes.
                for (; *w && k < end; ++w) out[k++] = *w;
            } else {
                for (int b = 0; b < 8 && k < end; ++b) out[k++] = static_cast<char>(s >> (b * 8));
            }
        }
    }
    return out;
}

// Bytes that do not compress, larger than the reader's 1 MiB input chunk.
inline std::string noise(std::size_t n) {
    std::string out(n, '\0');
    // The same xorshift64 as mixed but from a fixed state; each output byte is bits 24 to 31 of
    // the state after one step.
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    for (auto& c : out) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        c = static_cast<char>(s >> 24);
    }
    return out;
}

// The 1,300,000-byte noise file is larger than the reader's 1 MiB input chunk, empty.txt gives a
// zero-length entry, and one folder has a non-ASCII UTF-8 name.
inline std::vector<SampleFile> sample_files() {
    return {
        {"hello.txt", "Hola, mundo\n"},
        {"empty.txt", ""},
        {"dir/sub/big.bin", long_distance_text()},
        {"dir/noise.bin", noise(1'300'000)},
        {"\xc3\xb1" "and\xc3\xba/canci\xc3\xb3n.txt", "letra\n"},
    };
}

// Folder entries of the tool-made archives (each folder of the tree).
inline std::vector<std::string> sample_dirs() {
    // Each folder ends in '/'; emptydir holds no file, so only tool_archives creates it.
    return {"dir/", "dir/sub/", "emptydir/", "\xc3\xb1" "and\xc3\xba/"};
}

// Parent folders come first; the stream is checked after the write, so a failed open or a short
// write throws with the path.
inline void write_native(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

// Reads the file as raw bytes; a file that cannot be opened reads as an empty string.
inline std::string read_native(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs make_fixtures.py on the sample tree; archive name -> path.
inline std::map<std::string, fs::path> tool_archives(const fs::path& work) {
    const fs::path src = work / "src";
    // fs::u8path takes the names as UTF-8, so the non-ASCII folder gets its intended name on disk.
    for (const auto& f : sample_files()) write_native(src / fs::u8path(f.name), f.data);
    fs::create_directories(src / "emptydir");
    const fs::path out = work / "out";
    // The script is looked up next to this header, through the path the compiler put in __FILE__.
    const fs::path script = fs::path(__FILE__).parent_path() / "make_fixtures.py";
    const std::string cmd = "python3 '" + script.string() + "' '" + src.string() + "' '" + out.string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_fixtures.py failed");
    std::map<std::string, fs::path> m;
    // Each output file is keyed by its name without extension, so the script's file names are the
    // keys the tests look up, such as "py_deflate".
    for (const auto& e : fs::directory_iterator(out)) m[e.path().stem().string()] = e.path();
    return m;
}

// ---------------------------------------------------------------- raw builder
struct RawEntry {
    std::string name;
    std::string payload;  // bytes as stored in the archive
    // ZIP compression method number; the makers below use 0 stored, 8 Deflate, 14 LZMA and 93
    // Zstandard.
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;  // uncompressed
    // The 32-bit size and offset fields then hold 0xFFFFFFFF.
    bool zip64 = false;      // sizes and offset through the ZIP64 extra field
    // Writes the local signature with its lowest byte one higher, leaving the central directory
    // intact.
    bool bad_local_sig = false;
};

// zlib's crc32_z from initial value 0, taking a size_t length so large strings go in one call.
inline std::uint32_t crc_of(const std::string& d) {
    return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(d.data()), d.size()));
}

inline RawEntry stored(std::string name, std::string data) {
    RawEntry e{std::move(name), data, 0, 0, crc_of(data), data.size()};
    return e;
}

inline RawEntry zstd_entry(std::string name, const std::string& data) {
    // The output is sized by ZSTD_compressBound so one call at level 3 fits, then trimmed to the
    // written length.
    std::string out(ZSTD_compressBound(data.size()), '\0');
    const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    if (ZSTD_isError(n)) throw std::runtime_error("zstd");
    out.resize(n);
    return RawEntry{std::move(name), out, 93, 0, crc_of(data), data.size()};
}

inline RawEntry deflate_entry(std::string name, const std::string& data) {
    z_stream z{};
    // Window bits of -15 give raw Deflate with no zlib header or checksum, the form ZIP stores;
    // level 6, memory level 8.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound plus 16 spare bytes lets one Z_FINISH call finish the stream, and total_out
    // then gives its length.
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return RawEntry{std::move(name), out, 8, 0, crc_of(data), data.size()};
}

// ZIP's LZMA layout: version 2 bytes, properties size 2 bytes, 5 property
// bytes, then raw LZMA1 without an end marker (general purpose bit 1 clear).
inline RawEntry lzma_no_eos_entry(std::string name, const std::string& data) {
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 6);
    // ext_flags is cleared and the exact size is split over ext_size_low and ext_size_high; e.g.
    // 270,000 bytes give 270,000 and 0.
    opt.ext_flags = 0;
    opt.ext_size_low = static_cast<std::uint32_t>(data.size());
    opt.ext_size_high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(data.size()) >> 32);
    lzma_filter chain[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&s, chain) != LZMA_OK) throw std::runtime_error("lzma encoder");
    // Room for 1.5 times the input plus 4096 bytes; lzma_code runs with LZMA_FINISH until it stops
    // returning LZMA_OK, and anything but LZMA_STREAM_END throws.
    std::string out(data.size() + data.size() / 2 + 4096, '\0');
    s.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
    s.avail_in = data.size();
    s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    s.avail_out = out.size();
    lzma_ret rc;
    do rc = lzma_code(&s, LZMA_FINISH);
    while (rc == LZMA_OK);
    if (rc != LZMA_STREAM_END) throw std::runtime_error("lzma encode");
    out.resize(s.total_out);
    lzma_end(&s);
    // The properties come from the plain LZMA1 filter with the same options; lzma_properties_size
    // gives their length before encoding.
    lzma_filter f{LZMA_FILTER_LZMA1, &opt};
    std::uint32_t psize = 0;
    lzma_properties_size(&psize, &f);
    std::string props(psize, '\0');
    lzma_properties_encode(&f, reinterpret_cast<std::uint8_t*>(props.data()));
    std::string head = std::string("\x10\x02\x05\x00", 4) + props;
    // Method 14 with flags 0, so general purpose bit 1 stays clear as the layout above requires.
    return RawEntry{std::move(name), head + out, 14, 0, crc_of(data), data.size()};
}

struct BuildOptions {
    bool zip64_end = false;  // ZIP64 end record and locator, 0xFFFF... in the classic one
    std::string prefix;      // bytes before the archive (offsets not adjusted)
    std::uint16_t disk = 0;  // "this disk" number of the end record
    // ~0ull means "use entries.size()".
    std::uint64_t claim_entries = ~0ull;  // entry count to claim instead of the real one
};

// Little-endian: put32(z, 0x06054b50) appends the bytes 50 4b 05 06, and put64 writes the low 32
// bits first.
inline void put16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& s, std::uint32_t v) {
    put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(s, static_cast<std::uint16_t>(v >> 16));
}
inline void put64(std::string& s, std::uint64_t v) {
    put32(s, static_cast<std::uint32_t>(v));
    put32(s, static_cast<std::uint32_t>(v >> 32));
}

inline std::string build_zip(const std::vector<RawEntry>& entries, const BuildOptions& opt = {}) {
    std::string z;
    std::vector<std::uint64_t> offsets;
    for (const auto& e : entries) {
        // Offsets are counted from the start of z, before any prefix is added, so with a prefix
        // each recorded offset is short by prefix.size().
        offsets.push_back(z.size());
        put32(z, e.bad_local_sig ? 0x04034b51 : 0x04034b50);
        // Version needed is 45 when ZIP64 fields are used, 20 otherwise.
        put16(z, e.zip64 ? 45 : 20);
        put16(z, e.flags);
        put16(z, e.method);
        // Modification time and date, both zero.
        put32(z, 0);
        put32(z, e.crc);
        // The compressed size is the payload length as stored; the uncompressed size is e.size.
        put32(z, e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.payload.size()));
        put32(z, e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.size));
        put16(z, static_cast<std::uint16_t>(e.name.size()));
        // 20 = 4 bytes of id and length plus the two 8-byte sizes written below.
        put16(z, e.zip64 ? 20 : 0);
        z += e.name;
        if (e.zip64) {
            // Extra id 1 is the ZIP64 field; the local copy holds uncompressed then compressed
            // size, with no offset.
            put16(z, 1);
            put16(z, 16);
            put64(z, e.size);
            put64(z, e.payload.size());
        }
        z += e.payload;
    }
    const std::uint64_t cd_start = z.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        put32(z, 0x02014b50);
        put16(z, 0x031E);
        put16(z, e.zip64 ? 45 : 20);
        put16(z, e.flags);
        put16(z, e.method);
        put32(z, 0);
        put32(z, e.crc);
        put32(z, e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.payload.size()));
        put32(z, e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.size));
        put16(z, static_cast<std::uint16_t>(e.name.size()));
        // 28 = 4 bytes of id and length plus three 8-byte values: both sizes and the local header
        // offset.
        put16(z, e.zip64 ? 28 : 0);
        put16(z, 0);
        put16(z, 0);
        put16(z, 0);
        put32(z, 0);
        // With ZIP64 the local header offset moves into the extra field.
        put32(z, e.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(offsets[i]));
        z += e.name;
        if (e.zip64) {
            put16(z, 1);
            put16(z, 24);
            put64(z, e.size);
            put64(z, e.payload.size());
            put64(z, offsets[i]);
        }
    }
    // For one stored entry named "a.txt" this is the 46 fixed bytes of a central header plus the
    // 5-byte name, 51 bytes.
    const std::uint64_t cd_size = z.size() - cd_start;
    // count fills both the per-disk and the total entry fields, so claim_entries can make the
    // records disagree with what was written.
    const std::uint64_t count = opt.claim_entries != ~0ull ? opt.claim_entries : entries.size();
    if (opt.zip64_end) {
        const std::uint64_t at = z.size();
        put32(z, 0x06064b50);
        // Size of the record after this field: 2+2+4+4+8+8+8+8 = 44 bytes.
        put64(z, 44);
        put16(z, 45);
        put16(z, 45);
        put32(z, opt.disk);
        put32(z, 0);
        put64(z, count);
        put64(z, count);
        put64(z, cd_size);
        put64(z, cd_start);
        // The locator names disk 0, the offset at of the ZIP64 end record, and one disk in total.
        put32(z, 0x07064b50);
        put32(z, 0);
        put64(z, at);
        put32(z, 1);
    }
    put32(z, 0x06054b50);
    // With a ZIP64 end each classic field gets its all-ones escape, so disk, counts, size and
    // offset are read from the ZIP64 record, and opt.disk appears only there.
    put16(z, opt.zip64_end ? 0xFFFF : opt.disk);
    put16(z, opt.zip64_end ? 0xFFFF : 0);
    put16(z, opt.zip64_end ? 0xFFFF : static_cast<std::uint16_t>(count));
    put16(z, opt.zip64_end ? 0xFFFF : static_cast<std::uint16_t>(count));
    put32(z, opt.zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(cd_size));
    put32(z, opt.zip64_end ? 0xFFFFFFFF : static_cast<std::uint32_t>(cd_start));
    // Archive comment length 0, so the classic end record is the final 22 bytes.
    put16(z, 0);
    return opt.prefix + z;
}

}  // namespace tolv::test::zipfix
