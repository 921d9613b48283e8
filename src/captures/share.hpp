#pragma once
// Sharing a capture: the image goes to the community service as base64 in a
// JSON body, with the session token as bearer; only the answer's status
// matters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.hpp"
#include "util/result.hpp"
#include "util/settings.hpp"

namespace tolv::captures {

inline constexpr std::uint64_t kMaxShareBytes = 9'437'184;  // 9 MiB, inclusive

// The compact `ShareRequest` {caption, filename, image_b64}. The size is
// checked before the bytes are read, and the read stops once it passes the
// limit, so a huge or growing file is never held whole.
Result<std::string> build_share_body(host::Host& host, std::string_view path,
                                     const std::optional<std::string>& caption);

// Posts a built body; null (success) for 200 and 204, else the fixed texts or
// the client's error text.
Result<void> post_share(const Settings& settings, const std::string& token, const std::string& body);

}  // namespace tolv::captures
