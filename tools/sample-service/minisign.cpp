/*
 * Produces minisign-format public keys and signatures from an Ed25519 private key held as PEM text
 * in `Signer::key_pem`. Each call parses the PEM again, takes the raw 32-byte public key, and uses
 * the first eight bytes of its BLAKE2b-512 digest as the key id. `sign` signs the BLAKE2b-512
 * digest of the data, then signs that signature together with a trusted comment naming the time
 * and file. It returns the four text lines a minisign verifier reads.
 */
#include "minisign.hpp"

#include "util/base64.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <ctime>
#include <memory>
#include <stdexcept>

namespace sample {
namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

PKey load(const std::string& pem) {
    // Parses the PEM from memory; anything that is not a readable private key throws.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    EVP_PKEY* k = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    if (!k) throw std::runtime_error("cannot read the release signing key");
    return PKey(k, EVP_PKEY_free);
}

std::string raw_public(const PKey& k) {
    unsigned char pk[32];
    size_t n = sizeof pk;
    // For an Ed25519 key this is 32 bytes, the public half minisign stores.
    EVP_PKEY_get_raw_public_key(k.get(), pk, &n);
    return std::string(reinterpret_cast<char*>(pk), n);
}

// Key id: the first eight bytes of the public key's BLAKE2b digest.
std::string key_id(const std::string& pk) {
    unsigned char d[64];
    unsigned int n = 0;
    EVP_Digest(pk.data(), pk.size(), d, &n, EVP_blake2b512(), nullptr);
    return std::string(reinterpret_cast<char*>(d), 8);
}

std::string ed25519(const PKey& k, const std::string& msg) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument is null because Ed25519 signs the message in one pass with its own
    // hashing.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k.get());
    unsigned char sig[64];
    size_t n = sizeof sig;
    if (EVP_DigestSign(ctx.get(), sig, &n, reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) != 1)
        throw std::runtime_error("signing failed");
    return std::string(reinterpret_cast<char*>(sig), n);
}

// The eight id bytes are printed last first: bytes 01 02 03 04 05 06 07 08 give
// "0807060504030201".
std::string hex_id(const std::string& id) {
    static const char* h = "0123456789ABCDEF";
    std::string out;
    // minisign prints the key id as a little-endian 64-bit number.
    for (int i = 7; i >= 0; --i) {
        auto b = static_cast<unsigned char>(id[static_cast<std::size_t>(i)]);
        out += h[b >> 4];
        out += h[b & 15];
    }
    return out;
}

}  // namespace

std::string Signer::public_key_file() const {
    auto k = load(key_pem);
    std::string pk = raw_public(k);
    std::string id = key_id(pk);
    // "Ed", the id and the raw public key, base64-encoded, form the key line under the comment.
    return "untrusted comment: minisign public key: " + hex_id(id) + "\n" + tolv::base64::encode("Ed" + id + pk) + "\n";
}

std::string Signer::sign(const std::string& data, const std::string& file_name) const {
    auto k = load(key_pem);
    std::string id = key_id(raw_public(k));
    unsigned char digest[64];
    unsigned int n = 0;
    // The data is reduced to its BLAKE2b-512 digest and that digest is signed, matching the
    // "hashed" trusted comment.
    EVP_Digest(data.data(), data.size(), digest, &n, EVP_blake2b512(), nullptr);
    std::string sig = ed25519(k, std::string(reinterpret_cast<char*>(digest), n));
    std::string trusted = "timestamp:" + std::to_string(std::time(nullptr)) + "\tfile:" + file_name + "\thashed";
    // The global signature covers the file signature plus the trusted comment, so the comment
    // cannot be changed without detection.
    std::string global = ed25519(k, sig + trusted);
    return "untrusted comment: signature from tolvanique sample release key\n" + tolv::base64::encode("ED" + id + sig) +
           "\ntrusted comment: " + trusted + "\n" + tolv::base64::encode(global) + "\n";
}

}  // namespace sample
