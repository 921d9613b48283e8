/*
 * Parses minisign public keys and signatures and verifies a file against them, using Ed25519 and
 * BLAKE2b-512 from OpenSSL. Both parsers base64-decode the whole text, split it into lines, and
 * base64-decode the binary line into fixed-size arrays. minisign_verify checks the key id first,
 * then the file signature, then the global signature over the signature bytes plus the trusted
 * comment. All three checks must pass.
 */
#include "shell/core/minisign.hpp"
#include "util/base64.hpp"

#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace tolv::shell {

namespace {

constexpr const char* kBadEncoding = "Invalid encoding in minisign data";

// A trailing \r is stripped from each line. A final newline yields no extra empty line, so
// "a\nb\n" gives two lines.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

bool ed25519_verify(const std::uint8_t* pk, const std::uint8_t* sig, const void* msg, std::size_t len) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk, 32), EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 is one-shot in OpenSSL, so no digest is set and EVP_DigestVerify takes the whole
    // message. The key is 32 bytes and the signature 64.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), sig, 64, static_cast<const unsigned char*>(msg), len) == 1;
}

std::optional<std::array<std::uint8_t, 64>> blake2b512(std::string_view data) {
    std::array<std::uint8_t, 64> out{};
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_blake2b512(), nullptr) != 1 || n != 64)
        return std::nullopt;
    return out;
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_text) {
    auto text = base64::decode(base64_text);
    if (!text) return fail("The public key could not be decoded: invalid base64");
    auto lines = lines_of(*text);
    if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return fail(kBadEncoding);
    auto raw = base64::decode(lines[1]);
    // The 42 bytes are a 2-byte algorithm tag, an 8-byte key id and a 32-byte key. Only "Ed" keys
    // are accepted.
    if (!raw || raw->size() != 42) return fail(kBadEncoding);
    if (raw->substr(0, 2) != "Ed") return fail("This signature algorithm is not supported by this implementation");
    MinisignPublicKey k;
    std::memcpy(k.key_id.data(), raw->data() + 2, 8);
    std::memcpy(k.key.data(), raw->data() + 10, 32);
    return k;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view base64_text) {
    auto text = base64::decode(base64_text);
    if (!text) return fail("The signature could not be decoded: invalid base64");
    auto lines = lines_of(*text);
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:")) return fail(kBadEncoding);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (!lines[2].starts_with(kTrusted)) return fail(kBadEncoding);
    auto raw = base64::decode(lines[1]);
    auto global = base64::decode(lines[3]);
    // The 74 bytes are a 2-byte algorithm tag, an 8-byte key id and a 64-byte signature. The
    // global signature line must decode to exactly 64 bytes.
    if (!raw || raw->size() != 74 || !global || global->size() != 64) return fail(kBadEncoding);
    MinisignSignature s;
    s.algorithm = raw->substr(0, 2);
    if (s.algorithm != "Ed" && s.algorithm != "ED") return fail("Unexpected signature algorithm");
    std::memcpy(s.key_id.data(), raw->data() + 2, 8);
    std::memcpy(s.signature.data(), raw->data() + 10, 64);
    // The text after "trusted comment: " is kept exactly as written, because the global signature
    // covers it byte for byte.
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(s.global_signature.data(), global->data(), 64);
    return s;
}

Result<void> minisign_verify(const MinisignPublicKey& key, const MinisignSignature& sig, std::string_view data) {
    if (key.key_id != sig.key_id) return fail("The signature was created with a different key than the one provided");
    bool ok = false;
    // "ED" means the signature covers the 64-byte BLAKE2b-512 digest of the data; "Ed" means it
    // covers the data itself.
    if (sig.algorithm == "ED") {
        auto digest = blake2b512(data);
        ok = digest && ed25519_verify(key.key.data(), sig.signature.data(), digest->data(), digest->size());
    } else if (sig.algorithm == "Ed") {
        ok = ed25519_verify(key.key.data(), sig.signature.data(), data.data(), data.size());
    } else {
        return fail("Unexpected signature algorithm");
    }
    if (!ok) return fail("The signature verification failed");
    // The trusted comment is signed together with the file's signature.
    std::string global_msg(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    global_msg += sig.trusted_comment;
    if (!ed25519_verify(key.key.data(), sig.global_signature.data(), global_msg.data(), global_msg.size()))
        return fail("The signature verification failed");
    return {};
}

}  // namespace tolv::shell
