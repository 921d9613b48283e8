/*
 * Tests for the hardware summary, the requirement check and the preset recommendation.
 * summarize_gpu and summarize_cpu_ram fill a HardwareSummary from probed adapters, processor and
 * memory, and HardwareCache probes the host once and hands that same summary to every caller,
 * across threads too. check_requirements compares a summary against thresholds and lists the
 * overlay programs found in the set that running_process_set builds from tasklist output.
 * recommend_preset turns a summary into a preset, a score and a reason, and the fallback records
 * and JSON shapes are checked as exact strings.
 */
#include "hardware/hardware.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "support/temp_root.hpp"

namespace tolv::hardware {
namespace {

using host::Adapter;

// Bytes in one GiB, used to build adapter and memory sizes.
constexpr std::uint64_t GiB = 1ull << 30;

// One adapter-choice case: the adapters in Adapter order (description, dedicated bytes, vendor id,
// software flag), then the expected name, whole-GiB VRAM and discrete flag.
struct GpuCase {
    const char* what;
    std::vector<Adapter> adapters;
    std::string gpu;
    std::uint32_t vram_gb;
    bool discrete;
};

TEST(HardwareSummary, AdapterChoice) {
    // Software adapters are skipped whatever their memory. Among the rest, the most memory wins, a
    // tie goes to the later adapter, and a hardware adapter with 0 bytes is still chosen. Discrete
    // means more than 1.5e9 bytes. VRAM is bytes over one GiB, rounded to nearest with halves up:
    // 2.5 GiB gives 3, one byte less gives 2, and 1.5e9 bytes is about 1.4 GiB, so 1. Names are
    // cut at the first NUL and trimmed, including the ideographic space; a blank name stays empty.
    const GpuCase cases[] = {
        {"no adapters", {}, "GPU desconocida", 0, false},
        {"software only", {{"Microsoft Basic Render Driver", 0, 0x1414, true}}, "GPU desconocida", 0, false},
        {"software adapter with memory is passed over",
         {{"Real", 2 * GiB, 0x10de, false}, {"Soft", 16 * GiB, 0x1414, true}},
         "Real",
         2,
         true},
        {"hardware adapter with 0 bytes is chosen", {{"Intel(R) UHD Graphics", 0, 0x8086, false}}, "Intel(R) UHD Graphics", 0, false},
        {"most memory wins",
         {{"Small", 1 * GiB, 1, false}, {"Big", 8 * GiB, 2, false}, {"Mid", 4 * GiB, 3, false}},
         "Big",
         8,
         true},
        {"tie goes to the later one", {{"First", 4 * GiB, 1, false}, {"Second", 4 * GiB, 2, false}}, "Second", 4, true},
        {"exactly 1.5e9 bytes is not discrete", {{"Edge", 1'500'000'000, 1, false}}, "Edge", 1, false},
        {"one byte more is discrete", {{"Edge", 1'500'000'001, 1, false}}, "Edge", 1, true},
        {"2.5 GiB rounds up", {{"Half", 5 * GiB / 2, 1, false}}, "Half", 3, true},
        {"just under a half rounds down", {{"Under", 5 * GiB / 2 - 1, 1, false}}, "Under", 2, true},
        {"description trimmed of Unicode white space", {{"\u3000 NVIDIA GeForce RTX 3060\t ", 12 * GiB, 1, false}}, "NVIDIA GeForce RTX 3060", 12, true},
        {"description cut at its first NUL", {{std::string("Radeon\0junk", 11), 8 * GiB, 1, false}}, "Radeon", 8, true},
        {"blank description stays empty", {{"   ", 8 * GiB, 1, false}}, "", 8, true},
    };
    for (const auto& c : cases) {
        HardwareSummary s;
        summarize_gpu(c.adapters, s);
        EXPECT_EQ(s.gpu, c.gpu) << c.what;
        EXPECT_EQ(s.vram_gb, c.vram_gb) << c.what;
        EXPECT_EQ(s.gpu_discrete, c.discrete) << c.what;
    }
}

TEST(HardwareSummary, ProcessorAndMemory) {
    struct Case {
        host::CpuInfo cpu;
        std::uint64_t mem;
        std::string name;
        std::uint64_t cores;
        std::uint32_t ram;
    };
    // An empty brand or zero logical processors gives the unknown name, and zero processors
    // reports 1 core. RAM rounds half away from zero: 7.5 GiB gives 8, one byte less gives 7, and
    // a count past 32 bits is clamped to the largest 32-bit value.
    const Case cases[] = {
        {{"  AMD Ryzen 5 5600X 6-Core Processor  ", 12}, 16 * GiB, "AMD Ryzen 5 5600X 6-Core Processor", 12, 16},
        {{"", 8}, 15 * GiB / 2, "CPU desconocida", 8, 8},  // 7.5 GiB rounds half away from zero
        {{"Some CPU", 0}, 0, "CPU desconocida", 1, 0},      // no processor listed
        {{"X", 4}, 15 * GiB / 2 - 1, "X", 4, 7},
        {{"X", 4}, ~0ull, "X", 4, 4294967295u},             // clamped to 32 bits
    };
    for (const auto& c : cases) {
        HardwareSummary s;
        summarize_cpu_ram(c.cpu, c.mem, s);
        EXPECT_EQ(s.cpu, c.name);
        EXPECT_EQ(s.cores, c.cores);
        EXPECT_EQ(s.ram_gb, c.ram);
    }
}

TEST(HardwareSummary, ProbedFromTheMachineAndKeptOnce) {
    test::TempRoot t;
    t.machine({{"adapters",
                {{{"description", "Microsoft Basic Render Driver"}, {"dedicated_video_memory", 0}, {"vendor_id", 5140}, {"software", true}},
                 {{"description", "NVIDIA GeForce GTX 1660"}, {"dedicated_video_memory", 6 * GiB}, {"vendor_id", 4318}, {"software", false}}}},
               {"cpu", {{"brand", "Intel(R) Core(TM) i7-9700K"}, {"logical_processors", 8}}},
               {"memory_bytes", 32 * GiB}});

    HardwareCache cache;
    HardwareSummary s = cache.get(t.host());
    // The JSON keys keep this fixed order, so the whole dump is compared as a string.
    EXPECT_EQ(hardware::to_json(s).dump(),
              R"({"cpu":"Intel(R) Core(TM) i7-9700K","cores":8,"ram_gb":32,"gpu":"NVIDIA GeForce GTX 1660","vram_gb":6,"gpu_discrete":true})");

    // A changed machine shows only to a new cache (a new process).
    t.machine({{"adapters", nlohmann::json::array()}, {"cpu", {{"brand", "Other"}, {"logical_processors", 2}}}, {"memory_bytes", 4 * GiB}});
    // The cache keeps its first probe for its lifetime; only a new cache sees the changed machine.
    EXPECT_EQ(cache.get(t.host()).gpu, "NVIDIA GeForce GTX 1660");
    HardwareCache fresh;
    HardwareSummary f = fresh.get(t.host());
    EXPECT_EQ(f.gpu, "GPU desconocida");
    EXPECT_EQ(f.cpu, "Other");
    EXPECT_EQ(f.ram_gb, 4u);
}

TEST(HardwareSummary, ProbeRunsOnceAmongConcurrentCallers) {
    test::TempRoot t;
    std::atomic<int> probes{0};
    // The injected probe counts its calls and writes the count into the name, so each result shows
    // which call made it.
    HardwareCache cache([&](host::Host& h) {
        ++probes;
        HardwareSummary s = probe_hardware(h);
        s.cpu = "probe " + std::to_string(probes.load());
        return s;
    });
    std::vector<HardwareSummary> seen(8);
    {
        // The latch releases all eight threads at once so their get calls overlap.
        std::latch start(static_cast<std::ptrdiff_t>(seen.size()));
        std::vector<std::jthread> threads;
        for (auto& out : seen)
            threads.emplace_back([&] {
                start.arrive_and_wait();
                out = cache.get(t.host());
            });
    }
    // The jthreads joined when the block above ended, so every result is in; exactly one probe ran
    // and each thread got its result.
    EXPECT_EQ(cache.get(t.host()).cpu, "probe 1");
    EXPECT_EQ(probes.load(), 1);
    for (const auto& s : seen) EXPECT_EQ(s.cpu, "probe 1");
}

TEST(HardwareSummary, FallbackRecords) {
    EXPECT_EQ(to_json(unknown_hardware()).dump(),
              R"({"cpu":"CPU desconocida","cores":0,"ram_gb":0,"gpu":"GPU desconocida","vram_gb":0,"gpu_discrete":false})");
    EXPECT_EQ(to_json(empty_check()).dump(),
              R"({"gpu":"—","gpu_vendor":"otro","vram_gb":0,"ram_gb":0,"cores":0,"gpu_ok":false,"ram_ok":false,"cores_ok":false,"overlays":[]})");
    EXPECT_EQ(to_json(fallback_recommendation()).dump(), R"({"preset":"balanceado","score":50,"reason":"—"})");
}

TEST(Diagnose, ProcessListParsing) {
    // Each line gives its first quoted field, or the whole line when it has no quotes, lower-cased
    // with Unicode rules. Extra leading quotes are dropped, and only the lower-cased form is
    // stored.
    auto names = parse_process_list(
        "\"RTSS.exe\",\"100\",\"Console\",\"1\",\"10 K\"\r\n"
        "\"NVIDIA Share.exe\",\"200\"\r\n"
        "no quotes at all\n"
        "\"\"\"odd.exe\n"
        "\"\xC3\x89LAN.EXE\",\"1\"\n");
    EXPECT_TRUE(names.contains("rtss.exe"));
    EXPECT_TRUE(names.contains("nvidia share.exe"));
    EXPECT_TRUE(names.contains("no quotes at all"));
    EXPECT_TRUE(names.contains("odd.exe"));
    EXPECT_TRUE(names.contains("\xC3\xA9lan.exe"));  // Unicode lower-casing
    EXPECT_FALSE(names.contains("RTSS.exe"));
}

TEST(Diagnose, OverlaysOnceEachInTableOrder) {
    test::TempRoot t;
    t.machine({{"adapters", {{{"description", "AMD Radeon RX 6700 XT"}, {"dedicated_video_memory", 12 * GiB}, {"vendor_id", 4098}, {"software", false}}}},
               {"cpu", {{"brand", "CPU"}, {"logical_processors", 4}}},
               {"memory_bytes", 8 * GiB}});
    // This fake tasklist prints these lines and logs its arguments.
    t.logging_tool("tasklist",
                   "\"fps_monitor.exe\",\"1\"\r\n"
                   "\"GPUTweak.exe\",\"2\"\r\n"
                   "\"Overwolf.exe\",\"3\"\r\n"
                   "\"gputweakiii.exe\",\"4\"\r\n"
                   "\"RTSS.exe\",\"5\"\r\n"
                   "\"chrome.exe\",\"6\"\r\n");
    auto running = running_process_set(t.host());
    // The whole process list is asked for, with no filter, as CSV with no header.
    EXPECT_EQ(t.tool_log(), std::vector<std::string>{"tasklist\t/FO\tCSV\t/NH"});

    HardwareCache cache;
    RequirementCheck c = check_requirements(cache.get(t.host()), running);
    // Overlays follow the module's own table order, not the process order. The two GPU Tweak
    // process names give a single entry, and chrome is not an overlay.
    EXPECT_EQ(to_json(c).dump(),
              R"({"gpu":"AMD Radeon RX 6700 XT","gpu_vendor":"amd","vram_gb":12,"ram_gb":8,"cores":4,"gpu_ok":true,"ram_ok":true,"cores_ok":true,"overlays":["RivaTuner Statistics Server","Overwolf","ASUS GPU Tweak","FPS Monitor"]})");
}

TEST(Diagnose, NoTasklistMeansNoOverlays) {
    test::TempRoot t;
    ::setenv("PATH", t.bin_dir().c_str(), 1);  // nothing on it
    EXPECT_TRUE(running_process_set(t.host()).empty());
    HardwareSummary hw = unknown_hardware();
    hw.vram_gb = 1;
    hw.ram_gb = 7;
    hw.cores = 3;
    // Each of 1 GiB VRAM, 7 GiB RAM and 3 cores is one short of the values RequirementThresholds
    // shows passing: 2, 8 and 4.
    RequirementCheck c = check_requirements(hw, running_process_set(t.host()));
    EXPECT_TRUE(c.overlays.empty());
    EXPECT_FALSE(c.gpu_ok);
    EXPECT_FALSE(c.ram_ok);
    EXPECT_FALSE(c.cores_ok);
}

TEST(Diagnose, RequirementThresholds) {
    HardwareSummary hw = unknown_hardware();
    hw.vram_gb = 2;
    hw.ram_gb = 8;
    hw.cores = 4;
    RequirementCheck c = check_requirements(hw, {});
    EXPECT_TRUE(c.gpu_ok);
    EXPECT_TRUE(c.ram_ok);
    EXPECT_TRUE(c.cores_ok);
}

TEST(Diagnose, VendorWord) {
    // Words are matched without regard to case and in a fixed order, gtx before intel; anything
    // unmatched gives "otro".
    const std::pair<const char*, const char*> cases[] = {
        {"NVIDIA GeForce RTX 4090", "nvidia"},
        {"Intel GTX Frankenstein", "nvidia"},  // gtx is tested before intel
        {"AMD Radeon RX 580", "amd"},
        {"RADEON Pro", "amd"},
        {"Intel(R) Iris(R) Xe Graphics", "intel"},
        {"Parallels Display Adapter", "otro"},
        {"GPU desconocida", "otro"},
    };
    for (auto [gpu, vendor] : cases) EXPECT_EQ(gpu_vendor(gpu), vendor) << gpu;
}

TEST(RecommendPreset, Table) {
    struct Case {
        bool discrete;
        std::uint32_t vram, ram;
        std::uint64_t cores;
        const char* preset;
        int score;
        const char* reason;
    };
    // Three early exits come first, in order: an integrated GPU gives competitivo at 20 whatever
    // else, less than 8 GB RAM gives 25, and 2 GB VRAM with enough RAM gives 30. Otherwise a
    // points sum decides; the trailing numbers are such sums. The score is the sum divided by 100
    // with the fraction dropped, for example 4150 gives 41 and 6475 gives 64.
    const Case cases[] = {
        {false, 16, 64, 32, "competitivo", 20, "Detectamos GPU integrada — priorizamos FPS."},
        {true, 2, 6, 8, "competitivo", 25, "Menos de 8 GB de RAM — priorizamos FPS."},
        {true, 2, 8, 8, "competitivo", 30, "Poca VRAM — priorizamos FPS y estabilidad."},
        {true, 8, 16, 8, "ultra", 86, "Card · 8 GB VRAM · 16 GB RAM · 8 núcleos"},
        {true, 4, 8, 4, "balanceado", 52, "Card · 4 GB VRAM · 8 GB RAM · 4 núcleos"},
        {true, 4, 16, 6, "ultra", 66, "Card · 4 GB VRAM · 16 GB RAM · 6 núcleos"},
        {true, 3, 16, 2, "competitivo", 39, "Card · 3 GB VRAM · 16 GB RAM · 2 núcleos"},
        {true, 3, 8, 4, "balanceado", 41, "Card · 3 GB VRAM · 8 GB RAM · 4 núcleos"},   // 4150
        {true, 3, 8, 3, "competitivo", 32, "Card · 3 GB VRAM · 8 GB RAM · 3 núcleos"},  // 3275
        {true, 12, 32, 12, "ultra", 95, "Card · 12 GB VRAM · 32 GB RAM · 12 núcleos"},
    };
    for (const auto& c : cases) {
        HardwareSummary hw;
        hw.gpu = "Card";
        hw.gpu_discrete = c.discrete;
        hw.vram_gb = c.vram;
        hw.ram_gb = c.ram;
        hw.cores = c.cores;
        PresetRecommendation r = recommend_preset(hw);
        EXPECT_EQ(r.preset, c.preset) << c.reason;
        EXPECT_EQ(r.score, c.score) << c.reason;
        EXPECT_EQ(r.reason, c.reason);
    }
    // Sums at the two boundaries: 3150 + 1925 + 1400 = 6475 (balanceado) and
    // 3150 + 2625 + 1100 = 6875 (ultra); 2250 + 1050 + 1400 = 4700.
    HardwareSummary hw;
    hw.gpu_discrete = true;
    hw.vram_gb = 6, hw.cores = 4, hw.ram_gb = 12;
    EXPECT_EQ(recommend_preset(hw).preset, "balanceado");
    EXPECT_EQ(recommend_preset(hw).score, 64);
    hw.cores = 6, hw.ram_gb = 8;
    EXPECT_EQ(recommend_preset(hw).preset, "ultra");
    EXPECT_EQ(recommend_preset(hw).score, 68);
}

// The keys are preset, score and reason, in that order; the reason joins the GPU name and the
// three figures with middle dots.
TEST(RecommendPreset, JsonShape) {
    HardwareSummary hw;
    hw.gpu = "GPU";
    hw.gpu_discrete = true;
    hw.vram_gb = 8, hw.ram_gb = 16, hw.cores = 8;
    EXPECT_EQ(to_json(recommend_preset(hw)).dump(),
              R"({"preset":"ultra","score":86,"reason":"GPU · 8 GB VRAM · 16 GB RAM · 8 núcleos"})");
}

}  // namespace
}  // namespace tolv::hardware
