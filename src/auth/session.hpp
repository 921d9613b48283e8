#pragma once
// The session token in the platform's credential store, and the account
// profile read with it. The token is never logged, written to a file or put
// in an error text.
#include <cstddef>
#include <string>
#include <string_view>

#include "host/host.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/settings.hpp"

namespace tolv::auth {

inline constexpr const char* kCredentialService = "com.tolvaniquerp.launcher";
inline constexpr const char* kCredentialUser = "session";
// The Windows store takes 2,560 secret bytes: 1,280 UTF-16 code units.
inline constexpr std::size_t kMaxTokenUtf16 = 1280;

// Puts the token into the credential entry. A token longer than the store
// takes is refused before anything is written, so the entry keeps what it
// held. Callers of the sign-in ignore the result.
host::HStatus store_session_token(host::Host& host, const std::string& token);

// `get_saved_token`: the stored token as a JSON string, or null when the
// entry cannot be read or holds nothing.
json::Ordered get_saved_token(host::Host& host);

// `logout`: deletes the entry, ignoring every failure.
void logout(host::Host& host);

// `refresh_profile`: the `profile` member of the service's "me" answer, or
// null; "sesión caducada" for a status outside 2xx; else the client's text.
Result<json::Ordered> refresh_profile(const Settings& settings, const std::string& token);

}  // namespace tolv::auth
