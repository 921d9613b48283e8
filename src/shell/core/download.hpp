#pragma once
// HTTP(S) downloads for the page and the updater: streamed to a temporary
// file beside the target and renamed into place only when complete, so a
// broken transfer never leaves a file under the final name.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "util/result.hpp"

namespace tolv::shell {

struct DownloadProgress {
    std::uint64_t chunk = 0;     // bytes of this chunk
    std::uint64_t received = 0;  // bytes so far
    std::uint64_t total = 0;     // announced length, 0 when none
    double speed = 0;            // bytes per second so far
};

struct DownloadStart {
    std::uint64_t total = 0;  // announced length, 0 when none
    bool has_length = false;
};

struct DownloadHooks {
    // Once, after the answer's status was accepted and before any chunk.
    std::function<void(const DownloadStart&)> on_start;
    // For each chunk written, in order.
    std::function<void(const DownloadProgress&)> on_chunk;
};

using Headers = std::map<std::string, std::string>;

// Downloads `url` into `dest`. Certificates are always verified; redirects
// are followed. A status outside 200-299 fails with "Download request
// failed with status: {code} {reason}".
Result<void> download_to_file(const std::string& url, const std::filesystem::path& dest, const Headers& headers,
                              const DownloadHooks& hooks);

// The protocols a transfer of `url` may be redirected to: an HTTPS address
// never ends on plain HTTP, so its certificate check cannot be bypassed.
std::string_view redirect_protocols(std::string_view url);

// A whole (small) document in memory, for the release manifest.
Result<std::string> fetch_text(const std::string& url, const Headers& headers);

}  // namespace tolv::shell
