#pragma once
// The Linux credential store: the desktop's Secret Service through libsecret.
// Entries carry the attributes "service" and "user" and are written to the
// default collection. Like the Windows store, a secret takes at most 1,280
// UTF-16 code units; a longer one is refused before anything is written.
#include <cstddef>
#include <memory>

#include "host/host.hpp"

namespace tolv::host {

class SecretServiceStore final : public CredentialStore {
public:
    static constexpr std::size_t kMaxSecretUtf16 = 1280;

    HResult<std::optional<std::string>> read(const std::string& service, const std::string& user) override;
    HStatus write(const std::string& service, const std::string& user, const std::string& secret) override;
    // A missing entry is an error of kind NotFound, as on Windows.
    HStatus remove(const std::string& service, const std::string& user) override;
};

std::unique_ptr<CredentialStore> make_secret_service_store();

}  // namespace tolv::host
