#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "crashes/minidump.hpp"

using tolv::crashes::DumpInfo;
using tolv::crashes::read_minidump;

namespace {

void put32(std::string& b, std::size_t off, std::uint32_t v) {
    if (b.size() < off + 4) b.resize(off + 4, '\0');
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put64(std::string& b, std::size_t off, std::uint64_t v) {
    put32(b, off, static_cast<std::uint32_t>(v));
    put32(b, off + 4, static_cast<std::uint32_t>(v >> 32));
}
std::size_t append(std::string& b, std::size_t n) {
    std::size_t at = b.size();
    b.resize(at + n, '\0');
    return at;
}

struct Module {
    std::uint64_t base;
    std::uint32_t size;
    std::u16string name;
    std::optional<std::uint32_t> name_rva;  // overrides where the record points
    std::optional<std::uint32_t> name_len;  // overrides the length field
};

struct Exception {
    std::uint32_t code;
    std::uint64_t address;
};

// A stream in directory order; a module list or an exception.
struct Stream {
    std::uint32_t type;
    std::vector<Module> modules;
    Exception exc{};
    std::optional<std::uint32_t> claimed_count;  // module count field override
    std::optional<std::uint32_t> rva;            // offset override for the directory entry
};

// Lays out a minidump the way the system writes one: header, directory,
// streams, then the module names.
std::string build(const std::vector<Stream>& streams, std::optional<std::uint32_t> claimed_streams = {}) {
    std::string b = "MDMP";
    put32(b, 4, 0xA793);  // version
    put32(b, 8, claimed_streams.value_or(static_cast<std::uint32_t>(streams.size())));
    put32(b, 12, 32);
    append(b, 32 - b.size());
    const std::size_t dir = append(b, 12 * streams.size());
    std::vector<std::pair<std::size_t, const Module*>> name_fixups;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const Stream& s = streams[i];
        std::size_t at = 0;
        if (s.type == 4) {
            at = append(b, 4 + 108 * s.modules.size());
            put32(b, at, s.claimed_count.value_or(static_cast<std::uint32_t>(s.modules.size())));
            for (std::size_t k = 0; k < s.modules.size(); ++k) {
                std::size_t m = at + 4 + 108 * k;
                put64(b, m, s.modules[k].base);
                put32(b, m + 8, s.modules[k].size);
                name_fixups.emplace_back(m + 20, &s.modules[k]);
            }
        } else if (s.type == 6) {
            at = append(b, 168);
            put32(b, at, 1);  // thread id
            put32(b, at + 8, s.exc.code);
            put64(b, at + 24, s.exc.address);
        } else {
            at = append(b, 16);
        }
        put32(b, dir + 12 * i, s.type);
        put32(b, dir + 12 * i + 4, static_cast<std::uint32_t>(b.size() - at));
        put32(b, dir + 12 * i + 8, s.rva.value_or(static_cast<std::uint32_t>(at)));
    }
    for (auto [field, mod] : name_fixups) {
        std::size_t at = append(b, 4 + 2 * mod->name.size());
        put32(b, at, mod->name_len.value_or(static_cast<std::uint32_t>(2 * mod->name.size())));
        for (std::size_t u = 0; u < mod->name.size(); ++u) {
            b[at + 4 + 2 * u] = static_cast<char>(mod->name[u] & 0xFF);
            b[at + 5 + 2 * u] = static_cast<char>(mod->name[u] >> 8);
        }
        put32(b, field, mod->name_rva.value_or(static_cast<std::uint32_t>(at)));
    }
    return b;
}

Stream modules(std::vector<Module> m) { return {4, std::move(m), {}, {}, {}}; }
Stream exception(std::uint32_t code, std::uint64_t addr) { return {6, {}, {code, addr}, {}, {}}; }
Stream other(std::uint32_t type) { return {type, {}, {}, {}, {}}; }

const Module kExe{0x140000000, 0x5000000, u"C:\\FiveM\\FiveM.app\\FiveM_GTAProcess.exe", {}, {}};
const Module kGta{0x7FF600000000, 0x10000, u"C:\\Windows\\System32\\ntdll.dll", {}, {}};

}  // namespace

TEST(Minidump, ValidDumpGivesModuleOffsetAndCode) {
    std::string d = build({other(3), modules({kExe, kGta}), exception(0xC0000005, 0x7FF600001234)});
    DumpInfo info = read_minidump(d);
    EXPECT_TRUE(info.is_minidump);
    ASSERT_EQ(info.modules.size(), 2u);
    EXPECT_EQ(info.modules[0].name, "C:\\FiveM\\FiveM.app\\FiveM_GTAProcess.exe");
    EXPECT_EQ(info.modules[0].base, 0x140000000u);
    EXPECT_EQ(info.modules[0].size, 0x5000000u);
    EXPECT_EQ(info.exception_code, 0xC0000005u);
    EXPECT_EQ(info.module, "C:\\Windows\\System32\\ntdll.dll");  // full name, folders kept
    EXPECT_EQ(info.module_offset, 0x1234u);
}

TEST(Minidump, NotADump) {
    for (std::string d : {std::string(), std::string("MDMP"), std::string("MDMP\0\0\0\0\0\0\0\0\0\0\0", 15),
                          std::string("MDMQ") + std::string(60, '\0'), std::string("mdmp") + std::string(60, '\0')}) {
        DumpInfo info = read_minidump(d);
        EXPECT_FALSE(info.is_minidump);
        EXPECT_TRUE(info.modules.empty());
        EXPECT_EQ(info.module, std::nullopt);
        EXPECT_EQ(info.exception_code, 0u);
    }
    // Sixteen bytes of header only: a minidump with nothing in it.
    DumpInfo bare = read_minidump(std::string("MDMP") + std::string(12, '\0'));
    EXPECT_TRUE(bare.is_minidump);
    EXPECT_EQ(bare.module, std::nullopt);
}

TEST(Minidump, EveryTruncationReadsOnlyWhatIsThere) {
    const std::string full = build({modules({kExe, kGta}), exception(0xC0000005, 0x140000010)});
    const DumpInfo whole = read_minidump(full);
    for (std::size_t len = 0; len <= full.size(); ++len) {
        // A copy of exactly `len` bytes, so a read past it is caught by the sanitizers.
        std::string cut = full.substr(0, len);
        DumpInfo info = read_minidump(cut);
        SCOPED_TRACE(len);
        ASSERT_LE(info.modules.size(), whole.modules.size());
        for (std::size_t k = 0; k < info.modules.size(); ++k) {
            EXPECT_EQ(info.modules[k].base, whole.modules[k].base);
            // A name cut short keeps the units that are wholly present.
            EXPECT_TRUE(whole.modules[k].name.starts_with(info.modules[k].name));
        }
        if (info.exception_code != 0) {
            EXPECT_EQ(info.exception_code, 0xC0000005u);
        }
    }
    EXPECT_EQ(whole.module, "C:\\FiveM\\FiveM.app\\FiveM_GTAProcess.exe");
}

TEST(Minidump, TruncationPoints) {
    const std::string full = build({modules({kExe}), exception(0xC0000005, 0x140000010)});
    // Layout: header 32, directory 24, module list at 56 (4 + 108), exception at 168 (168 bytes), name at 336.
    struct Case {
        std::size_t len;
        std::size_t modules;
        std::uint32_t code;
        std::uint64_t address;
    };
    const std::vector<Case> cases = {
        {16, 0, 0, 0},                  // header only: the directory is gone
        {55, 0, 0, 0},                  // second directory entry incomplete
        {59, 0, 0, 0},                  // module count cut
        {60 + 7, 0, 0, 0},              // base address cut
        {60 + 23, 0, 0, 0},             // name offset cut: the module is dropped
        {60 + 24, 1, 0, 0},             // module present, exception stream beyond the end
        {168 + 11, 1, 0, 0},            // exception code cut
        {168 + 12, 1, 0xC0000005, 0},   // code present, address cut
        {168 + 31, 1, 0xC0000005, 0},   //
        {168 + 32, 1, 0xC0000005, 0x140000010},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        std::string cut = full.substr(0, c.len);
        DumpInfo info = read_minidump(cut);
        EXPECT_EQ(info.modules.size(), c.modules);
        EXPECT_EQ(info.exception_code, c.code);
        EXPECT_EQ(info.exception_address, c.address);
    }
    // The size field alone missing: only possible when the record ends the
    // file, which the name offset check already refuses; a size cut keeps 0.
    std::string cut = full.substr(0, 60 + 24);
    EXPECT_EQ(read_minidump(cut).modules.at(0).name, "");  // name lies past the end
}

TEST(Minidump, ClaimedCountsAreCapped) {
    // 65 directory entries with the module list last: only 64 are examined.
    std::vector<Stream> many(64, other(0));
    many.push_back(modules({kExe}));
    EXPECT_TRUE(read_minidump(build(many, 1000)).modules.empty());
    many.erase(many.begin());
    EXPECT_EQ(read_minidump(build(many, 1000)).modules.size(), 1u);
    // A header claiming streams the directory does not hold ends at the file's end.
    EXPECT_EQ(read_minidump(build({modules({kExe})}, 0xFFFFFFFF)).modules.size(), 1u);

    // 513 records present but 100000 claimed: 512 read.
    Stream big = modules(std::vector<Module>(513, Module{0x1000, 0x10, u"m.dll", {}, {}}));
    big.claimed_count = 100000;
    EXPECT_EQ(read_minidump(build({big})).modules.size(), 512u);
    big.claimed_count = 0xFFFFFFFF;
    EXPECT_EQ(read_minidump(build({big})).modules.size(), 512u);
    // Two module lists append to one list.
    EXPECT_EQ(read_minidump(build({modules({kExe}), modules({kGta, kGta})})).modules.size(), 3u);
}

TEST(Minidump, OffsetsNearTheTopOfTheRangeDoNotWrap) {
    for (std::uint32_t rva : {0xFFFFFFFFu, 0xFFFFFFF4u, 0xFFFFFF00u, 0x80000000u}) {
        Stream s = modules({kExe});
        s.rva = rva;
        Stream e = exception(5, 6);
        e.rva = rva;
        DumpInfo info = read_minidump(build({s, e}));
        EXPECT_TRUE(info.modules.empty());
        EXPECT_EQ(info.exception_code, 0u);
        EXPECT_EQ(info.exception_address, 0u);
        // A directory offset at the top of the range.
        std::string d = build({modules({kExe})});
        for (int i = 0; i < 4; ++i) d[12 + i] = static_cast<char>((rva >> (8 * i)) & 0xFF);
        EXPECT_TRUE(read_minidump(d).modules.empty());
    }
}

TEST(Minidump, ModuleNames) {
    struct Case {
        const char* what;
        Module mod;
        std::string name;
    };
    std::u16string long_name(600, u'a');
    const std::vector<Case> cases = {
        {"accented BMP text", {1, 1, u"C:\\Juegos\\módulo.dll", {}, {}}, "C:\\Juegos\\módulo.dll"},
        {"three-byte BMP text", {1, 1, u"\u20AC\uFFFD.dll", {}, {}}, "\xE2\x82\xAC\xEF\xBF\xBD.dll"},
        {"surrogate pair becomes two marks", {1, 1, u"x\U0001F600y", {}, {}}, "x??y"},
        {"lone surrogate", {1, 1, std::u16string{u'a', char16_t(0xDC00), u'b'}, {}, {}}, "a?b"},
        {"odd byte length rounds down", {1, 1, u"abc", {}, 5}, "ab"},
        {"length says 1000 bytes", {1, 1, long_name, {}, 1000}, std::string(260, 'a')},
        {"length beyond the file", {1, 1, u"abc", {}, 0xFFFFFFFF}, "abc"},
        {"offset past the end", {1, 1, u"abc", 0xFFFFFFF0u, {}}, ""},
        {"offset at the top of the range", {1, 1, u"abc", 0xFFFFFFFFu, {}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DumpInfo info = read_minidump(build({modules({c.mod})}));
        ASSERT_EQ(info.modules.size(), 1u);
        EXPECT_EQ(info.modules[0].name, c.name);
    }
    // The name's length field as the last four bytes: an empty name.
    std::string d = build({modules({{1, 1, u"", {}, {}}})});
    EXPECT_EQ(read_minidump(d).modules.at(0).name, "");
    put32(d, d.size() - 4, 8);  // claims 4 units with none present
    EXPECT_EQ(read_minidump(d).modules.at(0).name, "");
}

TEST(Minidump, ChoosingTheModule) {
    const Module a{0x1000, 0x1000, u"a.dll", {}, {}};
    const Module b{0x1800, 0x1000, u"b.dll", {}, {}};
    const Module top{0xFFFFFFFFFFFFF000, 0x2000, u"top.dll", {}, {}};
    struct Case {
        const char* what;
        std::vector<Stream> streams;
        std::optional<std::string> module;
        std::optional<std::uint64_t> offset;
        std::uint32_t code;
    };
    const std::vector<Case> cases = {
        {"first of two overlapping wins", {modules({a, b}), exception(7, 0x1900)}, "a.dll", 0x900, 7},
        {"end is exclusive", {modules({a, b}), exception(7, 0x2000)}, "b.dll", 0x800, 7},
        {"inside no module", {modules({a}), exception(7, 0x5000)}, std::nullopt, std::nullopt, 7},
        {"code 0 still finds the module", {modules({a}), exception(0, 0x1004)}, "a.dll", 4, 0},
        {"no exception stream searches address 0", {modules({Module{0, 0x10, u"zero", {}, {}}})}, "zero", 0, 0},
        {"base plus size saturates", {modules({top}), exception(1, 0xFFFFFFFFFFFFFFFE)}, "top.dll", 0xFFE, 1},
        {"the saturated end is exclusive", {modules({top}), exception(1, 0xFFFFFFFFFFFFFFFF)}, std::nullopt,
         std::nullopt, 1},
        {"a later exception replaces", {exception(1, 0x1000), modules({a}), exception(2, 0x9999)}, std::nullopt,
         std::nullopt, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DumpInfo info = read_minidump(build(c.streams));
        EXPECT_EQ(info.module, c.module);
        EXPECT_EQ(info.module_offset, c.offset);
        EXPECT_EQ(info.exception_code, c.code);
    }
}
