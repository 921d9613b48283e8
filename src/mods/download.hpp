#pragma once
// Downloading a mod archive whole into memory over HTTP(S), hashing it with
// SHA-256 as it arrives.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tolv::mods {

struct DownloadLimits {
    long connect_timeout_s = 30;
    // The transfer is dropped when less than one byte a second arrives for
    // this long.
    long stall_timeout_s = 60;
    std::uint64_t max_bytes = std::uint64_t{2} << 30;  // 2 GiB
    long max_redirects = 10;
};

struct Downloaded {
    std::string body;
    std::array<std::uint8_t, 32> sha256{};
};

// Why a download did not give a body, in the order the checks happen.
struct SendFailed {
    std::string text;  // the HTTP client's text
};
struct BadStatus {
    long status;
};
struct BodyFailed {
    std::string text;  // the HTTP client's text
};

using DownloadResult = std::variant<Downloaded, SendFailed, BadStatus, BodyFailed>;

// GET `url` (http or https only, redirects included) and require a 2xx status.
DownloadResult download(std::string_view url, const DownloadLimits& limits = {});

}  // namespace tolv::mods
