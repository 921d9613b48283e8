#pragma once
// Randomness, SHA-256 and base64 for the sign-in and the IPC nonces, all on
// OpenSSL's libcrypto.
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tolv::auth {

// `n` bytes from the CSPRNG; an error when it cannot give them.
Result<std::string> random_bytes(std::size_t n);

// The 32-byte SHA-256 digest.
std::string sha256_digest(std::string_view data);

// RFC 4648 section 4: standard alphabet, "=" padding, no line breaks.
std::string base64_std(std::string_view data);
// RFC 4648 section 5: URL-safe alphabet, no padding.
std::string base64_url(std::string_view data);

// A random version-4 UUID, lower-case 8-4-4-4-12 form.
Result<std::string> new_uuid_v4();

}  // namespace tolv::auth
