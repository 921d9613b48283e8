#pragma once
// Signs release files in the minisign format (Ed25519 over the BLAKE2b-512
// of the file), with a key that lives only in this tool's data.
#include <string>

namespace sample {

struct Signer {
    std::string key_pem;  // PKCS#8 Ed25519 private key
    // The public key file text ("untrusted comment: ...\n<base64>\n").
    std::string public_key_file() const;
    // The signature file text for `data`.
    std::string sign(const std::string& data, const std::string& file_name) const;
};


}  // namespace sample
