/*
 * Parses a minidump's header, walks its stream directory up to kMaxStreams entries, gathers module
 * records from module-list streams and the code and address from exception streams, then finds the
 * module holding the exception address. Every read goes through Bytes, which yields nothing past
 * the real end, so a truncated file ends a walk instead of reading out of range. Module lists add
 * up, while a later exception stream overwrites an earlier one.
 */
#include "crashes/minidump.hpp"

#include <limits>

#include "util/text.hpp"

namespace tolv::crashes {
namespace {

constexpr std::uint32_t kModuleListStream = 4;
constexpr std::uint32_t kExceptionStream = 6;
// Record k of a module list starts 4 + 108 * k bytes after the list's count.
constexpr std::uint64_t kModuleRecordSize = 108;
// Each entry holds the stream type at 0 and its offset at 8.
constexpr std::uint64_t kDirEntrySize = 12;

// Bounds-checked little-endian reads. Offsets come from 32-bit fields plus
// small products, so 64-bit sums cannot wrap; the check is against the real
// length, never a length claimed by the file.
class Bytes {
public:
    explicit Bytes(std::string_view b) : b_(b), len_(b.size()) {}
    std::uint64_t length() const { return len_; }
    // Written as n <= len_ - off after off <= len_, so nothing wraps; with length 10, has(8, 4) is
    // false.
    bool has(std::uint64_t off, std::uint64_t n) const { return off <= len_ && n <= len_ - off; }

    std::optional<std::uint16_t> u16(std::uint64_t off) const {
        if (!has(off, 2)) return std::nullopt;
        return static_cast<std::uint16_t>(byte(off) | (byte(off + 1) << 8));
    }
    std::optional<std::uint32_t> u32(std::uint64_t off) const {
        if (!has(off, 4)) return std::nullopt;
        std::uint32_t v = 0;
        // Built from the highest byte down, so the byte at off ends up lowest.
        for (int i = 3; i >= 0; --i) v = (v << 8) | byte(off + static_cast<std::uint64_t>(i));
        return v;
    }
    std::optional<std::uint64_t> u64(std::uint64_t off) const {
        if (!has(off, 8)) return std::nullopt;
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | byte(off + static_cast<std::uint64_t>(i));
        return v;
    }

private:
    std::uint32_t byte(std::uint64_t off) const { return static_cast<unsigned char>(b_[static_cast<std::size_t>(off)]); }
    std::string_view b_;
    std::uint64_t len_;
};

// A length-prefixed UTF-16LE string at `n`. Units are taken one by one, so a
// pair outside the BMP becomes two '?' rather than one character.
std::string read_name(const Bytes& f, std::uint64_t n) {
    std::u16string name;
    // This check makes the unchecked length read below valid.
    if (f.length() < 4 || n > f.length() - 4) return {};
    std::uint32_t byte_len = *f.u32(n);
    // An odd byte count drops its last byte.
    std::uint64_t units = byte_len / 2;
    if (units > kMaxNameUnits) units = kMaxNameUnits;
    for (std::uint64_t u = 0; u < units; ++u) {
        auto unit = f.u16(n + 4 + 2 * u);
        if (!unit) break;  // every later unit lies further out
        name.push_back(*unit >= 0xD800 && *unit <= 0xDFFF ? u'?' : static_cast<char16_t>(*unit));
    }
    return text::from_utf16(name);
}

void read_module_list(const Bytes& f, std::uint64_t r, std::vector<DumpModule>& out) {
    // An unreadable count reads as 0, giving no modules.
    std::uint32_t count = f.u32(r).value_or(0);
    if (count > kMaxModulesPerList) count = kMaxModulesPerList;
    for (std::uint64_t k = 0; k < count; ++k) {
        // For k 2 that is r + 220.
        const std::uint64_t m = r + 4 + kModuleRecordSize * k;
        auto base = f.u64(m);
        // The first unreadable record ends the list; the ones before it are kept.
        if (!base) return;
        DumpModule mod;
        mod.base = *base;
        // Size sits at +8 and the name's offset at +20 within the record.
        mod.size = f.u32(m + 8).value_or(0);
        auto name_rva = f.u32(m + 20);
        if (!name_rva) return;
        mod.name = read_name(f, *name_rva);
        out.push_back(std::move(mod));
    }
}

}  // namespace

DumpInfo read_minidump(std::string_view bytes) {
    DumpInfo info;
    Bytes f(bytes);
    // Too short or wrong magic returns with is_minidump false and nothing else set.
    if (f.length() < 16 || bytes.substr(0, 4) != "MDMP") return info;
    info.is_minidump = true;

    // The length check above makes these header reads valid.
    const std::uint32_t streams = *f.u32(8);
    const std::uint64_t dir = *f.u32(12);
    const std::uint32_t walk = streams < kMaxStreams ? streams : kMaxStreams;
    for (std::uint64_t i = 0; i < walk; ++i) {
        const std::uint64_t e = dir + kDirEntrySize * i;
        // A directory cut short ends the walk; streams already read are kept.
        if (!f.has(e, kDirEntrySize)) break;
        const std::uint32_t type = *f.u32(e);
        const std::uint64_t r = *f.u32(e + 8);
        if (type == kModuleListStream) {
            read_module_list(f, r, info.modules);
        } else if (type == kExceptionStream) {
            // Unreadable fields read as 0.
            info.exception_code = f.u32(r + 8).value_or(0);
            info.exception_address = f.u64(r + 24).value_or(0);
        }
    }

    // Without an exception stream this is 0, which still matches a module based at 0.
    const std::uint64_t addr = info.exception_address;
    for (const auto& m : info.modules) {
        std::uint64_t end = m.base + m.size;
        // A range that would wrap past the top is clamped, e.g. base 0xFFFFFFFFFFFFF000 with size
        // 0x2000.
        if (end < m.base) end = std::numeric_limits<std::uint64_t>::max();
        // The first matching module wins.
        if (m.base <= addr && addr < end) {
            info.module = m.name;
            info.module_offset = addr - m.base;
            break;
        }
    }
    return info;
}

}  // namespace tolv::crashes
