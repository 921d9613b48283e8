/*
 * Implements Win32Host's environment, known-folder, path-conversion and hardware queries, and
 * hands out its credential store. Each query calls a Windows facility and turns the wide-character
 * answer into narrowed text or plain numbers. Failure gives an empty optional, an empty vector or
 * zero rather than an error. Hardware facts come from DXGI adapter enumeration, the CPUID
 * instruction and the global memory status.
 */
#ifdef _WIN32
// Environment, known folders, native paths and hardware facts.
#include "host/win32/win32_host.hpp"

#include <intrin.h>

#include <cstring>

#include "host/win32/win.hpp"
// After windows.h:
#include <dxgi.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "util/text.hpp"

namespace tolv::host {

Win32Host::Win32Host() = default;
Win32Host::~Win32Host() = default;

// Returns the member store, so the reference lives as long as this host.
CredentialStore& Win32Host::credentials() { return creds_; }

// ---------------------------------------------------------------- environment
std::optional<std::string> Win32Host::env(std::string_view name) {
    // '=' cannot be part of a variable's name; an empty name is no variable.
    if (name.empty() || name.find('=') != std::string_view::npos) return std::nullopt;
    auto wname = win::os_name(name);
    if (!wname) return std::nullopt;
    // The buffer starts at 256 units and is grown to whatever size the system reports.
    std::wstring buf(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        DWORD n = ::GetEnvironmentVariableW(wname->c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        // A result of 0 means either unset or set but empty; the last error, cleared just before
        // the call, tells the two apart.
        if (n == 0) {
            if (::GetLastError() == ERROR_SUCCESS) return std::string();  // set, but empty
            return std::nullopt;
        }
        // On success, n counts characters without the NUL, so it is below the buffer size.
        // Example: a 300-character value first returns 301, the buffer grows to 301, and the
        // second call returns 300.
        if (n < buf.size()) {
            buf.resize(n);
            return win::narrow(buf);
        }
        buf.resize(n);  // n counts the terminating NUL when the buffer was too small
    }
}

std::optional<std::string> Win32Host::known_folder(KnownFolder folder) {
    const KNOWNFOLDERID* id = nullptr;
    switch (folder) {
        case KnownFolder::LocalAppData:
            id = &FOLDERID_LocalAppData;
            break;
        case KnownFolder::RoamingAppData:
            id = &FOLDERID_RoamingAppData;
            break;
        case KnownFolder::Videos:
            id = &FOLDERID_Videos;
            break;
        case KnownFolder::Pictures:
            id = &FOLDERID_Pictures;
            break;
    }
    // A value outside the four cases leaves id null.
    if (!id) return std::nullopt;
    PWSTR path = nullptr;
    HRESULT hr = ::SHGetKnownFolderPath(*id, 0, nullptr, &path);
    std::optional<std::string> out;
    if (SUCCEEDED(hr) && path) out = win::narrow(path);
    ::CoTaskMemFree(path);  // also owed when the call failed
    return out;
}

// --------------------------------------------------------------- native paths
// Windows path text is already the OS's own path text.
std::optional<std::filesystem::path> Win32Host::to_native(std::string_view path) {
    // An empty path names nothing, and a NUL would cut the wide path short.
    if (path.empty() || text::contains_nul(path)) return std::nullopt;
    return std::filesystem::path(win::widen(path));
}

std::string Win32Host::from_native(const std::filesystem::path& p) { return win::narrow(p.native()); }

// ------------------------------------------------------------------- hardware
std::vector<Adapter> Win32Host::adapters() {
    std::vector<Adapter> out;
    IDXGIFactory1* factory = nullptr;
    // Without a factory there is nothing to enumerate, so the list comes back empty.
    if (FAILED(::CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory))) || !factory)
        return out;
    for (UINT i = 0;; ++i) {
        IDXGIAdapter1* adapter = nullptr;
        // Past the last index EnumAdapters1 fails, which ends the loop.
        if (FAILED(factory->EnumAdapters1(i, &adapter)) || !adapter) break;
        DXGI_ADAPTER_DESC1 desc{};
        HRESULT hr = adapter->GetDesc1(&desc);
        // The description is copied out into desc, so the adapter can be released before it is
        // read.
        adapter->Release();
        if (FAILED(hr)) continue;  // an adapter that cannot describe itself is passed over
        // Description may fill its array with no NUL, so the length is bounded by the array size.
        constexpr std::size_t kUnits = sizeof desc.Description / sizeof desc.Description[0];
        std::size_t len = 0;
        while (len < kUnits && desc.Description[len] != L'\0') ++len;
        Adapter a;
        a.description = win::narrow(std::wstring_view(desc.Description, len));
        a.dedicated_video_memory = desc.DedicatedVideoMemory;
        a.vendor_id = desc.VendorId;
        a.software = (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) != 0;
        out.push_back(std::move(a));
    }
    factory->Release();
    return out;
}

CpuInfo Win32Host::cpu() {
    CpuInfo info;
    int regs[4] = {};
    // Leaf 0x80000000 returns the highest extended leaf in EAX. The brand string needs leaves up
    // to 0x80000004.
    __cpuid(regs, static_cast<int>(0x80000000u));
    if (static_cast<unsigned>(regs[0]) >= 0x80000004u) {
        // Three leaves of 16 bytes each give 48 bytes, and the 49th stays zero to end the text.
        char brand[49] = {};
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            __cpuid(regs, static_cast<int>(0x80000002u + leaf));
            std::memcpy(brand + 16 * leaf, regs, sizeof regs);
        }
        info.brand = text::repair_utf8(std::string_view(brand, std::strlen(brand)));
    }
    // Counts processors across all processor groups and returns 0 on failure. GetSystemInfo is
    // then the fallback, and it counts only the calling process's group.
    info.logical_processors = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (info.logical_processors == 0) {
        SYSTEM_INFO si{};
        ::GetSystemInfo(&si);
        info.logical_processors = si.dwNumberOfProcessors;
    }
    return info;
}

std::uint64_t Win32Host::memory_bytes() {
    MEMORYSTATUSEX ms{};
    ms.dwLength = sizeof ms;
    // Zero stands for an unknown amount when the query fails.
    if (!::GlobalMemoryStatusEx(&ms)) return 0;
    return ms.ullTotalPhys;
}

}  // namespace tolv::host
#endif  // _WIN32
