#pragma once
// RFC 4648 base64: the standard alphabet with "=" padding (section 4) and
// the URL-safe alphabet without padding (section 5). No line breaks.
#include <optional>
#include <string>
#include <string_view>

namespace tolv::base64 {

std::string encode(std::string_view bytes);
std::string encode_url(std::string_view bytes);
// Standard alphabet with padding; nullopt for anything else (bad length,
// characters or padding).
std::optional<std::string> decode(std::string_view text);

}  // namespace tolv::base64
