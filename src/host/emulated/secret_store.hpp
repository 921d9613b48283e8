#pragma once
// The Linux credential store: the desktop's Secret Service through libsecret.
#include <memory>

#include "host/host.hpp"

namespace tolv::host {

// Entries carry the attributes "service" and "user" and live in the default
// collection.
std::unique_ptr<CredentialStore> make_secret_service_store();

}  // namespace tolv::host
