/*
 * Turns the host's processor, memory and adapter reports into one HardwareSummary. From that
 * summary it derives a minimum-requirement check, which also names the overlay tools found among
 * the running processes, and a preset recommendation scored from VRAM, cores and RAM.
 * probe_hardware fills the summary in two parts: summarize_cpu_ram first, then summarize_gpu.
 * HardwareCache runs the probe once and hands out copies after that. The fallback functions supply
 * the values shown when probing or scoring could not finish, and each to_json writes its keys in a
 * fixed order.
 */
#include "hardware/hardware.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/text.hpp"

namespace tolv::hardware {

// Overlays are reported in this order. Two images share the ASUS label, but check_requirements
// lists that label only once.
const std::vector<OverlayTool> kOverlayTools = {
    {"rtss.exe", "RivaTuner Statistics Server"},
    {"msiafterburner.exe", "MSI Afterburner"},
    {"nvidia share.exe", "Overlay de GeForce Experience"},
    {"overwolf.exe", "Overwolf"},
    {"gputweakiii.exe", "ASUS GPU Tweak"},
    {"gputweak.exe", "ASUS GPU Tweak"},
    {"fps_monitor.exe", "FPS Monitor"},
};

namespace {
constexpr std::string_view kUnknownCpu = "CPU desconocida";
constexpr std::string_view kUnknownGpu = "GPU desconocida";
}  // namespace

HardwareSummary unknown_hardware() {
    HardwareSummary s;
    s.cpu = kUnknownCpu;
    s.gpu = kUnknownGpu;
    return s;
}

RequirementCheck empty_check() {
    RequirementCheck c;
    c.gpu = "—";
    c.gpu_vendor = "otro";
    return c;
}

PresetRecommendation fallback_recommendation() { return {"balanceado", 50, "—"}; }

std::uint32_t bytes_to_gib(std::uint64_t bytes) {
    // Divides by 2^30, and std::round rounds halves away from zero: 8,589,934,592 bytes gives 8,
    // and 1,610,612,736 bytes (1.5 GiB) gives 2.
    double gib = std::round(static_cast<double>(bytes) / 1073741824.0);
    // A uint64 byte count can reach 2^34 GiB, so the clamp keeps the cast in range: anything
    // larger becomes the 32-bit maximum.
    constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(std::clamp(gib, 0.0, kMax));
}

void summarize_cpu_ram(const host::CpuInfo& cpu, std::uint64_t memory_bytes, HardwareSummary& out) {
    // No processor in the list: unknown name, but still one core to count with.
    std::string brand(text::trim(cpu.brand));
    // A brand that trims to nothing also falls back to the unknown name.
    out.cpu = (cpu.logical_processors == 0 || brand.empty()) ? std::string(kUnknownCpu) : brand;
    out.cores = cpu.logical_processors == 0 ? 1 : cpu.logical_processors;
    out.ram_gb = bytes_to_gib(memory_bytes);
}

void summarize_gpu(const std::vector<host::Adapter>& adapters, HardwareSummary& out) {
    std::string gpu(kUnknownGpu);
    std::uint64_t best = 0;
    for (const auto& a : adapters) {
        if (a.software) continue;
        // ">=": the first hardware adapter wins even with no dedicated
        // memory, and on a tie the later one does.
        if (a.dedicated_video_memory >= best) {
            std::string_view desc = a.description;
            // Everything from the first NUL onward is dropped before trimming.
            desc = desc.substr(0, desc.find('\0'));
            gpu = std::string(text::trim(desc));
            best = a.dedicated_video_memory;
        }
    }
    out.gpu = std::move(gpu);
    out.vram_gb = bytes_to_gib(best);
    // The test is strict, so exactly 1.5e9 bytes is not discrete. With no hardware adapter at all,
    // the GPU stays unknown, VRAM is 0 and it is not discrete.
    out.gpu_discrete = best > kDiscreteVramBytes;
}

HardwareSummary probe_hardware(host::Host& host) {
    HardwareSummary s;
    summarize_cpu_ram(host.cpu(), host.memory_bytes(), s);
    summarize_gpu(host.adapters(), s);
    return s;
}

HardwareSummary HardwareCache::get(host::Host& host) {
    // If the probe throws, std::call_once leaves the flag unset and the next get probes again.
    std::call_once(once_, [&] { value_ = probe_(host); });
    return value_;
}

std::set<std::string> parse_process_list(std::string_view listing) {
    std::set<std::string> names;
    std::string repaired = text::repair_utf8(listing);
    std::string_view rest = repaired;
    while (true) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // A carriage return is stripped only when a newline follows it.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto start = line.find_first_not_of('"');
        std::string_view name = start == std::string_view::npos ? std::string_view{} : line.substr(start);
        // For example, "rtss.exe","1234",… becomes rtss.exe. An empty line adds the empty string
        // to the set.
        name = name.substr(0, name.find('"'));
        names.insert(text::lower(name));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return names;
}

std::set<std::string> running_process_set(host::Host& host) {
    auto out = host.run_tool("tasklist", {"/FO", "CSV", "/NH"});
    // When tasklist cannot start, the set is empty and no overlays are reported.
    if (!out) return {};
    return parse_process_list(out->out);
}

std::string gpu_vendor(std::string_view gpu) {
    std::string low = text::lower(gpu);
    auto has = [&](std::string_view w) { return low.find(w) != std::string::npos; };
    // Checks run in this order and match substrings anywhere, so any description containing "rtx"
    // counts as nvidia, even if it also mentions amd.
    if (has("nvidia") || has("geforce") || has("rtx") || has("gtx")) return "nvidia";
    if (has("amd") || has("radeon")) return "amd";
    if (has("intel")) return "intel";
    return "otro";
}

RequirementCheck check_requirements(const HardwareSummary& hw, const std::set<std::string>& running) {
    RequirementCheck c;
    c.gpu = hw.gpu;
    c.gpu_vendor = gpu_vendor(hw.gpu);
    c.vram_gb = hw.vram_gb;
    c.ram_gb = hw.ram_gb;
    c.cores = hw.cores;
    // All three thresholds compare rounded whole GiB, so 7.6 GiB of RAM rounds to 8 and passes.
    c.gpu_ok = hw.vram_gb >= 2;
    c.ram_ok = hw.ram_gb >= 8;
    c.cores_ok = hw.cores >= 4;
    for (const auto& tool : kOverlayTools) {
        // Both sides are lower case, so an exact lookup is enough.
        if (!running.contains(std::string(tool.image))) continue;
        if (std::find(c.overlays.begin(), c.overlays.end(), tool.label) == c.overlays.end())
            c.overlays.emplace_back(tool.label);
    }
    return c;
}

PresetRecommendation recommend_preset(const HardwareSummary& hw) {
    // The gates are tried in order, so an integrated GPU is reported ahead of low RAM or low VRAM.
    if (!hw.gpu_discrete) return {"competitivo", 20, "Detectamos GPU integrada — priorizamos FPS."};
    if (hw.ram_gb < 8) return {"competitivo", 25, "Menos de 8 GB de RAM — priorizamos FPS."};
    if (hw.vram_gb < 3) return {"competitivo", 30, "Poca VRAM — priorizamos FPS y estabilidad."};

    // Worked example: 8 GB VRAM (3825) + 6 cores (2625) + 16 GB RAM (1760) = 8210, which gives
    // ultra with score 82. After the gates, the lowest sum is 1125+1050+1100=3275 (competitivo,
    // 32) and the highest is 9500, so the score always fits in a byte.
    unsigned vram_pts = hw.vram_gb >= 12 ? 4275 : hw.vram_gb >= 8 ? 3825 : hw.vram_gb >= 6 ? 3150 : hw.vram_gb >= 4 ? 2250 : 1125;
    unsigned core_pts = hw.cores >= 12 ? 3325 : hw.cores >= 8 ? 3080 : hw.cores >= 6 ? 2625 : hw.cores >= 4 ? 1925 : 1050;
    unsigned ram_pts = hw.ram_gb >= 32 ? 1900 : hw.ram_gb >= 16 ? 1760 : hw.ram_gb >= 12 ? 1400 : 1100;
    unsigned sum = vram_pts + core_pts + ram_pts;

    PresetRecommendation r;
    r.preset = sum < 4000 ? "competitivo" : sum < 6600 ? "balanceado" : "ultra";
    r.score = static_cast<std::uint8_t>(sum / 100);
    r.reason = hw.gpu + " · " + std::to_string(hw.vram_gb) + " GB VRAM · " + std::to_string(hw.ram_gb) +
               " GB RAM · " + std::to_string(hw.cores) + " núcleos";
    return r;
}

nlohmann::ordered_json to_json(const HardwareSummary& v) {
    // ordered_json keeps keys in insertion order, so the output lists fields exactly as they are
    // assigned below.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["cpu"] = v.cpu;
    j["cores"] = v.cores;
    j["ram_gb"] = v.ram_gb;
    j["gpu"] = v.gpu;
    j["vram_gb"] = v.vram_gb;
    j["gpu_discrete"] = v.gpu_discrete;
    return j;
}

nlohmann::ordered_json to_json(const RequirementCheck& v) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["gpu"] = v.gpu;
    j["gpu_vendor"] = v.gpu_vendor;
    j["vram_gb"] = v.vram_gb;
    j["ram_gb"] = v.ram_gb;
    j["cores"] = v.cores;
    j["gpu_ok"] = v.gpu_ok;
    j["ram_ok"] = v.ram_ok;
    j["cores_ok"] = v.cores_ok;
    j["overlays"] = v.overlays;
    return j;
}

nlohmann::ordered_json to_json(const PresetRecommendation& v) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["preset"] = v.preset;
    j["score"] = v.score;
    j["reason"] = v.reason;
    return j;
}

}  // namespace tolv::hardware
