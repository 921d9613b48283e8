#pragma once
// The capture gallery: the player's newest clips and screenshots from the
// folders the usual recording tools write to, and the JPEG inside a Snapmatic
// photo.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace tolv::captures {

struct CaptureRoot {
    std::string path;
    std::string source;
    bool recursive = false;
};

struct CaptureItem {
    std::string path;
    std::string name;
    std::string source;
    std::string ext;
    std::uint64_t size = 0;
    std::uint64_t modified = 0;  // Unix seconds; 0 before 1970
    bool is_video = false;
};

inline constexpr int kWalkDepth = 8;          // the root and seven levels below
inline constexpr std::size_t kStopOpening = 400;
inline constexpr std::size_t kMaxItems = 300;

// The roots in their fixed order; rows of a known folder that cannot be
// resolved are left out.
std::vector<CaptureRoot> capture_roots(host::Host& host);

void walk_capture_dir(host::Host& host, const std::string& folder, const std::string& source, bool recursive,
                      int depth, std::vector<CaptureItem>& list);

// Walks every root into one list, newest first (stable), at most 300.
std::vector<CaptureItem> collect_captures(host::Host& host, const std::vector<CaptureRoot>& roots);

json::Ordered to_json(const CaptureItem& item);
json::Ordered to_json(const std::vector<CaptureItem>& items);

// `read_snapmatic`: "data:image/jpeg;base64,..." of the bytes from the first
// FF D8 through the last FF D9 after it.
Result<std::string> read_snapmatic(host::Host& host, std::string_view path);

// The cut alone, on bytes in memory.
Result<std::string> snapmatic_data_url(std::string_view bytes);

}  // namespace tolv::captures
