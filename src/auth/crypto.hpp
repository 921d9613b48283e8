#pragma once
// Randomness and SHA-256 for the sign-in and the IPC nonces, all on
// OpenSSL's libcrypto.
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tolv::auth {

// `n` bytes from the CSPRNG; an error when it cannot give them.
Result<std::string> random_bytes(std::size_t n);

// The 32-byte SHA-256 digest.
std::string sha256_digest(std::string_view data);

// A random version-4 UUID, lower-case 8-4-4-4-12 form.
Result<std::string> new_uuid_v4();

}  // namespace tolv::auth
