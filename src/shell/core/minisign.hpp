#pragma once
// Verification of minisign signatures (Ed25519) for release installers:
// algorithm "Ed" signs the file itself, "ED" its BLAKE2b-512 digest; the
// trusted comment is covered by a second, global signature.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tolv::shell {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    std::string algorithm;  // "Ed" or "ED"
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The configured key: standard base64 of the public key file's text (a
// comment line, then the key line).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_text);

// The manifest's signature: standard base64 of the signature file's text.
Result<MinisignSignature> parse_minisign_signature(std::string_view base64_text);

// Checks `data` (the whole installer) against the signature and the key.
Result<void> minisign_verify(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data);


}  // namespace tolv::shell
