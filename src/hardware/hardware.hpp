#pragma once
// The machine as the tuning screens see it: one probed summary, the minimum
// requirement check with the running overlay tools, and the preset advice.
// Probing touches the host; everything after it is a pure function of the
// summary and a set of process names.
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/host.hpp"

namespace tolv::hardware {

struct HardwareSummary {
    std::string cpu;
    std::uint64_t cores = 0;
    std::uint32_t ram_gb = 0;
    std::string gpu;
    std::uint32_t vram_gb = 0;
    bool gpu_discrete = false;
};

struct RequirementCheck {
    std::string gpu;
    std::string gpu_vendor;
    std::uint32_t vram_gb = 0;
    std::uint32_t ram_gb = 0;
    std::uint64_t cores = 0;
    bool gpu_ok = false;
    bool ram_ok = false;
    bool cores_ok = false;
    std::vector<std::string> overlays;
};

struct PresetRecommendation {
    std::string preset;
    std::uint8_t score = 0;
    std::string reason;
};

struct OverlayTool {
    std::string_view image;  // lower case
    std::string_view label;
};

// The overlay tools that diagnose looks for, in the order their labels are listed.
extern const std::vector<OverlayTool> kOverlayTools;

// Dedicated video memory above this many bytes counts as a discrete card.
inline constexpr std::uint64_t kDiscreteVramBytes = 1'500'000'000;

// The summary used when the probe could not run at all.
HardwareSummary unknown_hardware();
// What diagnose answers when its work could not finish.
RequirementCheck empty_check();
// What recommend_preset answers when its work could not finish.
PresetRecommendation fallback_recommendation();

// Bytes to whole GiB, rounded half away from zero, clamped to 32 bits.
std::uint32_t bytes_to_gib(std::uint64_t bytes);

// Processor and memory part of the summary.
void summarize_cpu_ram(const host::CpuInfo& cpu, std::uint64_t memory_bytes, HardwareSummary& out);
// Graphics part: the hardware adapter with the most dedicated memory, the
// later one on a tie.
void summarize_gpu(const std::vector<host::Adapter>& adapters, HardwareSummary& out);

// Probes the host (processor, memory, then adapters) into one summary.
HardwareSummary probe_hardware(host::Host& host);

// Computes the summary once, on first use, and hands out copies after that.
// Concurrent first callers wait for the one probe.
class HardwareCache {
public:
    using Probe = std::function<HardwareSummary(host::Host&)>;
    explicit HardwareCache(Probe probe = probe_hardware) : probe_(std::move(probe)) {}
    HardwareSummary get(host::Host& host);

private:
    Probe probe_;
    std::once_flag once_;
    HardwareSummary value_;
};

// Lower-cased image names from tasklist's CSV listing (first quoted column).
std::set<std::string> parse_process_list(std::string_view listing);
// Image names of the running processes; empty when tasklist cannot start.
std::set<std::string> running_process_set(host::Host& host);

// "nvidia", "amd", "intel" or "otro" from the adapter's description.
std::string gpu_vendor(std::string_view gpu);

RequirementCheck check_requirements(const HardwareSummary& hw, const std::set<std::string>& running);
PresetRecommendation recommend_preset(const HardwareSummary& hw);

nlohmann::ordered_json to_json(const HardwareSummary& v);
nlohmann::ordered_json to_json(const RequirementCheck& v);
nlohmann::ordered_json to_json(const PresetRecommendation& v);

}  // namespace tolv::hardware
