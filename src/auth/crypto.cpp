/*
 * Draws random bytes from OpenSSL's generator, hashes with SHA-256, and builds version-4 UUIDs
 * from 16 of those random bytes. random_bytes is the only randomness source here, so new_uuid_v4
 * passes its error text on unchanged.
 */
#include "auth/crypto.hpp"

#include <algorithm>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "util/text.hpp"

namespace tolv::auth {

Result<std::string> random_bytes(std::size_t n) {
    std::string out(n, '\0');
    // A zero-length request skips RAND_bytes and returns an empty string. On failure the error
    // text comes from the oldest queued OpenSSL error.
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
        char buf[256];
        ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
        return fail(std::string("random source failed: ") + buf);
    }
    return out;
}

std::string sha256_digest(std::string_view data) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
    return std::string(reinterpret_cast<const char*>(md), sizeof md);
}

Result<std::string> new_uuid_v4() {
    auto raw = random_bytes(16);
    if (!raw) return fail(raw.error());
    auto& b = *raw;
    // Byte 6's high nibble becomes 4 (version) and byte 8's top two bits become 10 (variant), so
    // the 13th hex digit is always 4.
    b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
    b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
    const std::string hex = text::hex_lower({reinterpret_cast<const std::uint8_t*>(b.data()), 16});
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
           hex.substr(20);
}

}  // namespace tolv::auth
