#pragma once
// Downloading a mod archive over HTTP(S) into a file, hashing it with
// SHA-256 as it arrives; memory use does not depend on its size.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "host/host.hpp"

namespace tolv::mods {

struct DownloadLimits {
    long connect_timeout_s = 30;
    // Once connected, the transfer is given up when fewer than
    // min_bytes_per_s arrive on average over a stretch this long: a server
    // that trickles must not hold the mod lock for ever, and the slowest
    // line a player still uses brings far more.
    long stall_timeout_s = 30;
    std::uint64_t max_bytes = std::uint64_t{2} << 30;  // 2 GiB
    long max_redirects = 10;
    std::uint64_t min_bytes_per_s = 4096;
};

struct Downloaded {
    std::array<std::uint8_t, 32> sha256{};
    std::uint64_t size = 0;
};

// Why a download did not give a body, in the order the checks happen.
struct SendFailed {
    std::string text;  // the HTTP client's text
};
struct BadStatus {
    long status;
};
struct BodyFailed {
    // The HTTP client's text, the system's when the file cannot be written,
    // or the Spanish one for a transfer given up as too slow.
    std::string text;
};

using DownloadResult = std::variant<Downloaded, SendFailed, BadStatus, BodyFailed>;

// GET `url` (http or https only, redirects included) and require a 2xx status.
// The body is written to `sink` as it arrives (not finished here); without a
// sink it is only hashed.
DownloadResult download(std::string_view url, host::WriteFile* sink, const DownloadLimits& limits = {});

// SHA-256 fed in pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    bool ok() const { return ctx_ != nullptr; }  // false when the digest could not be set up
    void update(const void* data, std::size_t n);
    std::array<std::uint8_t, 32> finish();

private:
    void* ctx_;
};

}  // namespace tolv::mods
