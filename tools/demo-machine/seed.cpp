// Seeds an emulated Windows machine for demos and end-to-end tests: FiveM
// installed with caches, logs and a crash dump, a GTA V settings file, a
// Steam copy of GTA V, captures, and the demo console tools with their
// process table.
//
//   tolvanique-demo-machine --root DIR [--force] [--without-fivem]
//
// Without --force a root that already holds a machine is left as it is.
// --without-fivem seeds the machine of a player who has GTA V but has not
// installed FiveM yet.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/emulated/emulated_host.hpp"
#include "util/winpath.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Both are set once by main before any helper runs: root is the host folder given by --root, and
// machine is the emulated host over it, which put and the removal step use to map Windows paths to
// native ones.
fs::path root;
std::unique_ptr<tolv::host::EmulatedHost> machine;

// Writes a file at a Windows path of the machine, optionally dated
// `age_minutes` in the past.
void put(const std::string& win, const std::string& bytes, int age_minutes = 0) {
    // The parent folder is created first, so a file deep in a fresh tree, such as the leveldb log
    // under nui-storage, can be written in one call. A path with no parent, a folder that cannot
    // be made or a failed write each throws, and main turns that into exit status 1.
    auto parent = tolv::winpath::parent(win);
    if (!parent || !machine->create_dirs(*parent) || !machine->write_file(win, bytes))
        throw std::runtime_error("cannot write " + win);
    // Zero leaves the write time that the write itself set. A positive age backdates it: 60 * 24
    // makes a log look one day old, and 29 makes the crash dump one minute newer than the log
    // dated 30 minutes back.
    if (age_minutes)
        fs::last_write_time(*machine->to_native(win),
                            fs::file_time_type::clock::now() - std::chrono::minutes(age_minutes));
}

// Gives n copies of one byte, used where only a file's size matters; for example, 3 * 1024 * 1024
// gives 3,145,728 bytes.
std::string filler(std::size_t n, char c) { return std::string(n, c); }

// --- minidump: header, stream directory, module list, exception stream
void le32(std::string& b, std::uint32_t v) {
    // Appends v as four bytes, least significant first, the byte order of every field in the dump.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void le64(std::string& b, std::uint64_t v) {
    // Appends v as eight bytes in the same order.
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Overwrites four bytes already reserved at offset at instead of appending. This fills fields,
// offsets or sizes, whose value is only known after later data is written; at + 3 must lie inside
// b.
void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Builds a small minidump with two streams: a list of three modules and an exception whose address
// falls inside the graphics driver module. Offsets count from the start of the buffer, so the
// header and directory are written first and their fields are patched once the stream positions
// are known.
std::string minidump() {
    struct Mod {
        std::uint64_t base;
        std::uint32_t size;
        std::u16string name;
    };
    // Each module's base and size give its address range; the driver's range starts at
    // 0x7FF9C0000000, and the exception address below is placed inside it.
    std::vector<Mod> mods = {
        {0x140000000ULL, 0x3000000, u"C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app\\FiveM_b3095_GTAProcess.exe"},
        {0x7FFA10000000ULL, 0x1F0000, u"C:\\Windows\\System32\\ntdll.dll"},
        {0x7FF9C0000000ULL, 0x2A00000, u"C:\\Windows\\System32\\DriverStore\\FileRepository\\nvlt.inf_amd64\\nvwgf2umx.dll"},
    };
    std::string b;
    le32(b, 0x504D444D);  // "MDMP"
    le32(b, 0x0000A793);
    le32(b, 2);   // streams
    le32(b, 32);  // directory
    // These two 32-bit fields and the 64-bit one stay zero; with the four fields before them they
    // make a 32-byte header, which is why the directory sits at offset 32.
    le32(b, 0);
    le32(b, 0);
    le64(b, 0);
    // Directory (2 entries) at 32.
    std::size_t dir = b.size();
    // Reserves two 12-byte directory entries (stream type, size, offset), filled in at the end
    // with put32.
    b.append(24, '\0');
    // Module list.
    std::size_t ml = b.size();
    // The module list starts at offset 56 (32 header + 24 directory) with a 32-bit count of
    // modules.
    le32(b, static_cast<std::uint32_t>(mods.size()));
    std::vector<std::size_t> name_slots;
    for (const auto& m : mods) {
        std::size_t rec = b.size();
        // Each module record is 108 bytes, all zero except the base at 0, the size at 8 and the
        // name offset at 20. That offset is not known yet, so its position is remembered in
        // name_slots.
        b.append(108, '\0');
        for (int i = 0; i < 8; ++i) b[rec + static_cast<std::size_t>(i)] = static_cast<char>((m.base >> (8 * i)) & 0xFF);
        put32(b, rec + 8, m.size);
        name_slots.push_back(rec + 20);
    }
    // Measured before the names are appended, so the list's size covers only the count and the
    // records: 4 + 3 * 108 = 328 bytes. The names lie after it and are reached only through their
    // offsets.
    std::size_t ml_size = b.size() - ml;
    for (std::size_t i = 0; i < mods.size(); ++i) {
        // The name's offset is the current end of the buffer; it is patched into the record's slot
        // before the name is appended there.
        put32(b, name_slots[i], static_cast<std::uint32_t>(b.size()));
        // Each name is stored as its byte length without the terminator, then UTF-16 little-endian
        // code units, then two zero bytes.
        le32(b, static_cast<std::uint32_t>(mods[i].name.size() * 2));
        for (char16_t c : mods[i].name) {
            b.push_back(static_cast<char>(c & 0xFF));
            b.push_back(static_cast<char>(c >> 8));
        }
        b.append(2, '\0');
    }
    // Exception stream: access violation inside the graphics driver.
    std::size_t ex = b.size();
    // The exception stream begins with the id of the faulting thread and four bytes of padding
    // before the exception record.
    le32(b, 7212);        // thread id
    le32(b, 0);           // alignment
    le32(b, 0xC0000005);  // code
    le32(b, 0);           // flags
    le64(b, 0);           // record
    // The faulting address, driver base plus 0x5A21C4, matches the offset named in the last line
    // of citizen_log, so the dump and the log tell the same story.
    le64(b, 0x7FF9C0000000ULL + 0x5A21C4);
    // The rest of the exception record is left as zero bytes.
    b.append(120, '\0');
    std::size_t ex_size = b.size() - ex;
    // Directory entry 0 points at the module list (stream type 4) and entry 1 at the exception
    // stream (type 6). Each entry takes the size and offset measured above, for example 328 bytes
    // at offset 56 for the list.
    put32(b, dir + 0, 4);
    put32(b, dir + 4, static_cast<std::uint32_t>(ml_size));
    put32(b, dir + 8, static_cast<std::uint32_t>(ml));
    put32(b, dir + 12, 6);
    put32(b, dir + 16, static_cast<std::uint32_t>(ex_size));
    put32(b, dir + 20, static_cast<std::uint32_t>(ex));
    return b;
}

// Builds a log of 140 ordinary loading lines followed by an error, a warning and a crash. Lines
// end in CRLF and keep the ^digit colour codes.
std::string citizen_log() {
    std::string s;
    // Timestamps step by 37 from 1000, so the last loading line reads 1000 + 139 * 37 = 6143, well
    // before the three failure lines at 62011 to 62013.
    for (int i = 0; i < 140; ++i)
        s += "[    " + std::to_string(1000 + i * 37) + "] ^2CitizenFX^7: loading resource stream " + std::to_string(i) +
             "\r\n";
    s += "[   62011] ^1Error^7: streaming request list overflowed while loading vehicles\r\n";
    s += "[   62012] ^3Warning^7: ERR_GFX_D3D_INIT: the graphics device was removed\r\n";
    s += "[   62013] ^1Crash^7: FiveM_b3095_GTAProcess.exe crashed in nvwgf2umx.dll+5A21C4\r\n";
    return s;
}

// The settings file starts with a UTF-8 byte order mark and uses CRLF line ends; its video section
// asks for 1920 by 1080 at 60 Hz.
std::string gta_settings() {
    return "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
           "<Settings>\r\n"
           "  <version value=\"27\" />\r\n"
           "  <configSource>SMC_AUTO</configSource>\r\n"
           "  <graphics>\r\n"
           "    <Tessellation value=\"2\" />\r\n"
           "    <LodScale value=\"1.000000\" />\r\n"
           "    <PedLodBias value=\"0.200000\" />\r\n"
           "    <VehicleLodBias value=\"0.000000\" />\r\n"
           "    <ShadowQuality value=\"2\" />\r\n"
           "    <ReflectionQuality value=\"2\" />\r\n"
           "    <ReflectionMSAA value=\"0\" />\r\n"
           "    <SSAO value=\"1\" />\r\n"
           "    <AnisotropicFiltering value=\"8\" />\r\n"
           "    <MSAA value=\"0\" />\r\n"
           "    <MSAAFragments value=\"0\" />\r\n"
           "    <MSAAQuality value=\"0\" />\r\n"
           "    <SamplingMode value=\"0\" />\r\n"
           "    <TextureQuality value=\"2\" />\r\n"
           "    <ParticleQuality value=\"2\" />\r\n"
           "    <WaterQuality value=\"1\" />\r\n"
           "    <GrassQuality value=\"2\" />\r\n"
           "    <ShaderQuality value=\"2\" />\r\n"
           "    <Shadow_SoftShadows value=\"2\" />\r\n"
           "    <UltraShadows_Enabled value=\"false\" />\r\n"
           "    <Shadow_ParticleShadows value=\"true\" />\r\n"
           "    <Shadow_Distance value=\"1.000000\" />\r\n"
           "    <Shadow_LongShadows value=\"false\" />\r\n"
           "    <Shadow_SplitZStart value=\"0.930000\" />\r\n"
           "    <Shadow_SplitZEnd value=\"0.890000\" />\r\n"
           "    <Shadow_aircraftExpWeight value=\"0.990000\" />\r\n"
           "    <Shadow_DisableScreenSizeCheck value=\"false\" />\r\n"
           "    <Reflection_MipBlur value=\"true\" />\r\n"
           "    <FXAA_Enabled value=\"true\" />\r\n"
           "    <TXAA_Enabled value=\"false\" />\r\n"
           "    <Lighting_FogVolumes value=\"true\" />\r\n"
           "    <Shader_SSA value=\"true\" />\r\n"
           "    <DX_Version value=\"2\" />\r\n"
           "    <CityDensity value=\"1.000000\" />\r\n"
           "    <PedVarietyMultiplier value=\"1.000000\" />\r\n"
           "    <VehicleVarietyMultiplier value=\"1.000000\" />\r\n"
           "    <PostFX value=\"2\" />\r\n"
           "    <DoF value=\"false\" />\r\n"
           "    <HdStreamingInFlight value=\"false\" />\r\n"
           "    <MaxLodScale value=\"0.000000\" />\r\n"
           "    <MotionBlurStrength value=\"0.000000\" />\r\n"
           "  </graphics>\r\n"
           "  <video>\r\n"
           "    <AdapterIndex value=\"0\" />\r\n"
           "    <Windowed value=\"0\" />\r\n"
           "    <VSync value=\"1\" />\r\n"
           "    <ScreenWidth value=\"1920\" />\r\n"
           "    <ScreenHeight value=\"1080\" />\r\n"
           "    <RefreshRate value=\"60\" />\r\n"
           "  </video>\r\n"
           "</Settings>\r\n";
}

// --- screenshots: small PNG scenes of the city, so thumbnails show something
using Rgb = std::array<std::uint8_t, 3>;

// Appends v most significant byte first, the order PNG uses for lengths, sizes and CRCs.
void be32(std::string& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Encodes a w by h 8-bit RGB picture, asking colour for each pixel. Each row gets a leading filter
// byte 0 and then three bytes per pixel, so a 480 by 270 picture gives 270 * (1 + 480 * 3) =
// 389,070 raw bytes before zlib compression.
std::string png(int w, int h, const std::function<Rgb(int, int)>& colour) {
    std::string raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < w; ++x)
            for (auto c : colour(x, y)) raw.push_back(static_cast<char>(c));
    }
    // compressBound gives the largest size compress2 can produce, so the buffer is sized to it
    // first and trimmed to the real compressed length afterwards.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string z(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("cannot compress a picture");
    z.resize(size);
    std::string out = "\x89PNG\r\n\x1A\n";
    // Each chunk is its data length, then the four-letter type and the data, then a CRC-32 taken
    // over type and data together but not over the length.
    auto chunk = [&out](const char* type, const std::string& data) {
        be32(out, static_cast<std::uint32_t>(data.size()));
        std::string body = std::string(type, 4) + data;
        out += body;
        be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                    static_cast<uInt>(body.size()))));
    };
    std::string ihdr;
    be32(ihdr, static_cast<std::uint32_t>(w));
    be32(ihdr, static_cast<std::uint32_t>(h));
    // Bit depth 8 and colour type 2, then compression, filter and interlace methods all zero.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    // The empty IEND chunk ends the file; with a length of 0 it still carries its type and CRC.
    chunk("IEND", "");
    return out;
}

// Blends linearly from a at t = 0 to b at t = 1, clamping t outside that range so a gradient can
// run past its end without overflowing a channel. The difference is computed in int, so falling
// channels work too: red from 74 to 255 at t = 0.5 gives 74 + 181 * 0.5 = 164.5, truncated to 164.
Rgb mix(Rgb a, Rgb b, double t) {
    Rgb r;
    for (int i = 0; i < 3; ++i) r[i] = static_cast<std::uint8_t>(a[i] + (b[i] - a[i]) * std::clamp(t, 0.0, 1.0));
    return r;
}

// Scrambles the bits of v so that neighbouring inputs give unrelated outputs. The pictures use it
// for building heights and lit windows, and it returns the same result on every run.
unsigned hash(unsigned v) {
    v ^= v >> 16;
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    return v ^ (v >> 16);
}

// Height of the skyline at column x: blocks of buildings of varying height.
int skyline(int x, int h, unsigned seed) {
    // Every 18-pixel-wide run of columns shares one height. With h = 270 the roof lies h/8 = 33
    // above the bottom, minus up to h/3 - 1 = 89 more, so between row 148 and row 237; seed picks
    // a different skyline for each picture.
    return h - h / 8 - static_cast<int>(hash(static_cast<unsigned>(x / 18) + seed * 977u) % static_cast<unsigned>(h / 3));
}

// A sunset over the city: warm sky, the sun low, buildings against it.
std::string sunset_png() {
    const int w = 480, h = 270;
    return png(w, h, [](int x, int y) {
        // The building test comes first, so buildings hide the sun where they overlap.
        if (y > skyline(x, h, 7)) return Rgb{24, 10, 22};
        double dx = x - 330, dy = y - 170;
        // A disc of radius 34 centred at (330, 170) is the sun.
        if (dx * dx + dy * dy < 34 * 34) return Rgb{255, 214, 140};
        // The sky reaches full orange at 0.8 of the height, row 216; below that t exceeds 1 and
        // the clamp in mix holds the colour.
        return mix(Rgb{74, 22, 70}, Rgb{255, 142, 60}, static_cast<double>(y) / (h * 0.8));
    });
}

// A garage at night: dark blue sky, a red neon band, buildings.
std::string night_png() {
    const int w = 480, h = 270;
    return png(w, h, [](int x, int y) {
        if (y > skyline(x, h, 3)) {
            // Inside a building, windows are 3 pixels wide in every 6 and 4 tall in every 9. About
            // one cell in three is lit, chosen by hashing the cell's column and row.
            bool window = x % 6 < 3 && y % 9 < 4 && hash(static_cast<unsigned>(x / 6 * 131 + y / 9)) % 3 == 0;
            return window ? Rgb{255, 196, 90} : Rgb{12, 12, 28};
        }
        // Rows 151 to 157 of the sky form the neon band.
        if (y > 150 && y < 158) return Rgb{255, 53, 70};
        return mix(Rgb{8, 10, 30}, Rgb{40, 52, 110}, static_cast<double>(y) / h);
    });
}

// A clear day over the hills.
std::string day_png() {
    const int w = 480, h = 270;
    return png(w, h, [](int x, int y) {
        // Two sine waves give the hill line, which stays within 190 ± 32, rows 158 to 222.
        int hill = 190 + static_cast<int>(22 * std::sin(x / 40.0) + 10 * std::sin(x / 13.0));
        // The ground darkens from the hill line down to the bottom row.
        if (y > hill) return mix(Rgb{70, 130, 60}, Rgb{30, 70, 30}, static_cast<double>(y - hill) / (h - hill));
        return mix(Rgb{70, 140, 230}, Rgb{190, 220, 250}, static_cast<double>(y) / (h * 0.75));
    });
}

void install_tools(const fs::path& tools_src) {
    // Copies every entry of the tools folder into root/demo-bin, replacing older copies, and makes
    // each copy executable with mode 0755. Only the top level of the folder is visited.
    fs::path bin = root / "demo-bin";
    fs::create_directories(bin);
    for (const auto& e : fs::directory_iterator(tools_src)) {
        fs::path dst = bin / e.path().filename();
        fs::copy_file(e.path(), dst, fs::copy_options::overwrite_existing);
        ::chmod(dst.c_str(), 0755);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool force = false;
    bool fivem = true;
    const char* usage = "usage: tolvanique-demo-machine --root DIR [--force] [--without-fivem]\n";
    // --root takes the next argument. A --root with nothing after it, like any unknown argument,
    // prints usage and exits with 2.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) {
            root = argv[++i];
        } else if (a == "--force") {
            force = true;
        } else if (a == "--without-fivem") {
            fivem = false;
        } else {
            std::cerr << usage;
            return 2;
        }
    }
    if (root.empty()) {
        std::cerr << usage;
        return 2;
    }
    // A machine counts as seeded once machine.json exists; without --force the root is left
    // untouched and the run still exits with 0.
    if (fs::exists(root / "machine.json") && !force) {
        std::cout << "demo machine already seeded at " << root.string() << "\n";
        return 0;
    }
    try {
        fs::create_directories(root);
        // The host is created only after the root exists, and every later put goes through it to
        // map Windows paths under the root.
        machine = std::make_unique<tolv::host::EmulatedHost>(root);
        const std::string local = "C:\\Users\\player\\AppData\\Local";
        const std::string app = local + "\\FiveM\\FiveM.app";
        // The environment and known folders point at the same user profile folders that the files
        // below are written under, such as Videos and Pictures where the captures go.
        std::ofstream(root / "machine.json") << json{
            {"environment",
             {{"LOCALAPPDATA", local},
              {"APPDATA", "C:\\Users\\player\\AppData\\Roaming"},
              {"USERPROFILE", "C:\\Users\\player"}}},
            {"known_folders",
             {{"LocalAppData", local},
              {"RoamingAppData", "C:\\Users\\player\\AppData\\Roaming"},
              {"Videos", "C:\\Users\\player\\Videos"},
              {"Pictures", "C:\\Users\\player\\Pictures"}}},
            {"adapters",
             {{{"description", "NVIDIA GeForce RTX 3060"},
               {"dedicated_video_memory", 12884901888ULL},
               {"vendor_id", 0x10DE},
               {"software", false}},
              {{"description", "Microsoft Basic Render Driver"},
               {"dedicated_video_memory", 0},
               {"vendor_id", 0x1414},
               {"software", true}}}},
            {"cpu", {{"brand", "AMD Ryzen 5 5600X 6-Core Processor"}, {"logical_processors", 12}}},
            {"memory_bytes", 17179869184ULL}}
                                                  .dump(2);
        // The registry holds FiveM's last run location, the command its protocol handler runs and
        // Steam's path; the first two are erased again for --without-fivem.
        std::ofstream(root / "registry.json") << json{
            {"HKEY_CURRENT_USER\\Software\\CitizenFX\\FiveM",
             {{"Last Run Location", {{"type", "REG_SZ"}, {"data", app + "\\"}}}}},
            {"HKEY_CURRENT_USER\\Software\\Classes\\FiveM.ProtocolHandler\\shell\\open\\command",
             {{"", {{"type", "REG_SZ"}, {"data", "\"" + local + "\\FiveM\\FiveM.exe\" \"%1\""}}}}},
            {"HKEY_CURRENT_USER\\Software\\Valve\\Steam",
             {{"SteamPath", {{"type", "REG_SZ"}, {"data", "c:/program files (x86)/steam"}}}}}}
                                                   .dump(2);
        // FiveM and its data folder.
        put(local + "\\FiveM\\FiveM.exe", "MZ demo FiveM client");
        // IVPath names the Steam game folder seeded further down, so FiveM's configuration and the
        // Steam install agree.
        put(app + "\\CitizenFX.ini", "[Game]\r\nIVPath=C:\\Program Files (x86)\\Steam\\steamapps\\common\\Grand Theft Auto V\r\n");
        put(app + "\\content_index.xml", "<index/>");
        put(app + "\\data\\caches.xml", "<caches/>");
        // The caches get sizes from 64 KiB to 6 MiB, about 10.8 MiB of filler in all.
        put(app + "\\data\\server-cache\\db\\7f3a.bin", filler(3 * 1024 * 1024, 's'));
        put(app + "\\data\\server-cache-priv\\tolvanique\\resources.rpf", filler(6 * 1024 * 1024, 'p'));
        put(app + "\\data\\nui-storage\\Local Storage\\leveldb\\000003.log", filler(256 * 1024, 'n'));
        put(app + "\\data\\cache\\browser\\Cache\\data_1", filler(1536 * 1024, 'b'));
        put(app + "\\data\\cache\\subprocess\\crashometry", filler(64 * 1024, 'c'));
        // The older log is dated one day back, the newer one 30 minutes back and the crash dump
        // 29, so the dump follows the newest session.
        put(app + "\\logs\\CitizenFX_log_2026-12-14T193012.log", "[ 10] old session\r\n", 60 * 24);
        put(app + "\\logs\\CitizenFX_log_2026-12-15T201544.log", citizen_log(), 30);
        put(app + "\\crashes\\CfxCrashDump_2026_12_15_20_31_02.dmp", minidump(), 29);
        // A file of the game's own that the catalogue's HUD replaces.
        put(app + "\\mods\\tolvanique-hud.rpf", "RPF7 original HUD of the demo machine");
        put(app + "\\plugins\\.keep", "");
        // GTA V from Steam, and the settings file FiveM keeps.
        const std::string steam = "C:\\Program Files (x86)\\Steam";
        put(steam + "\\steamapps\\libraryfolders.vdf",
            "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n\t}\n}\n");
        // The library list names the Steam folder itself, and the app manifest in it carries id
        // 271590.
        put(steam + "\\steamapps\\appmanifest_271590.acf", "\"AppState\"\n{\n\t\"appid\"\t\t\"271590\"\n}\n");
        put(steam + "\\steamapps\\common\\Grand Theft Auto V\\GTA5.exe", "MZ demo GTA V");
        put("C:\\Users\\player\\AppData\\Roaming\\CitizenFX\\gta5_settings.xml", gta_settings());
        // Captures where the gallery looks, from several sources: NVIDIA's
        // folder (a clip and a screenshot), the Game Bar's and Windows'.
        const std::string videos = "C:\\Users\\player\\Videos";
        // Each capture gets its own age, from 20 to 90 minutes, so the captures sort in a fixed
        // order by time.
        put(videos + "\\NVIDIA\\Grand Theft Auto V\\Grand Theft Auto V 2026.12.15 - 20.41.07.02.png", day_png(), 20);
        put(videos + "\\NVIDIA\\Grand Theft Auto V\\persecucion-vinewood.mp4", filler(1536 * 1024, 'v'), 35);
        put(videos + "\\Captures\\taller-strawberry.png", night_png(), 45);
        put("C:\\Users\\player\\Pictures\\Screenshots\\atardecer-del-perro.png", sunset_png(), 90);
        // Processes and the demo console tools.
        std::ofstream(root / "processes.csv")
            << "\"System\",\"4\",\"Services\",\"0\",\"144 K\"\n"
               "\"explorer.exe\",\"5120\",\"Console\",\"1\",\"98,212 K\"\n"
               "\"Discord.exe\",\"8120\",\"Console\",\"1\",\"182,304 K\"\n"
               "\"chrome.exe\",\"9044\",\"Console\",\"1\",\"412,008 K\"\n"
               "\"Spotify.exe\",\"9920\",\"Console\",\"1\",\"120,716 K\"\n"
               "\"OneDrive.exe\",\"10244\",\"Console\",\"1\",\"40,112 K\"\n";
        // The tools come from the folder fixed at build time in DEMO_TOOLS_DIR; if that folder is
        // missing, the iteration throws and the run ends with status 1.
        install_tools(fs::path(DEMO_TOOLS_DIR));
        // The machine without FiveM is made by seeding the full machine and then removing from it,
        // so Steam, captures, tools and process table are the same in both. The FiveM folder
        // removed here also holds the logs, the crash dump and the mods.
        if (!fivem) {
            // The same machine before FiveM was installed: no program, data
            // folder, settings file or registry entries of FiveM's.
            fs::remove_all(*machine->to_native(local + "\\FiveM"));
            fs::remove_all(*machine->to_native("C:\\Users\\player\\AppData\\Roaming\\CitizenFX"));
            // The registry is read back from the file written above, the two FiveM keys are erased
            // and the file is rewritten; Steam's key stays.
            json registry = json::parse(std::ifstream(root / "registry.json"));
            registry.erase("HKEY_CURRENT_USER\\Software\\CitizenFX\\FiveM");
            registry.erase("HKEY_CURRENT_USER\\Software\\Classes\\FiveM.ProtocolHandler\\shell\\open\\command");
            std::ofstream(root / "registry.json") << registry.dump(2);
        }
    } catch (const std::exception& e) {
        // Any failure after the root exists, from put, the file system or JSON, ends the run with
        // status 1. Because machine.json is written first, a partly seeded root is then skipped by
        // later runs unless --force is given.
        std::cerr << "demo machine: " << e.what() << "\n";
        return 1;
    }
    std::cout << "demo machine seeded at " << root.string() << "\n";
    return 0;
}
