#pragma once
// Discord sign-in: authorization code with PKCE (S256) through the default
// browser and a loopback redirect; the code is exchanged by the community
// service, which answers our own session token and the player's profile.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/settings.hpp"

namespace tolv::auth {

struct PkcePair {
    std::string code_verifier;   // 64 URL-safe base64 characters
    std::string code_challenge;  // 43 characters: base64url(SHA-256(verifier))
};

Result<PkcePair> new_pkce_pair();
// 22 URL-safe base64 characters, new for every sign-in.
Result<std::string> new_oauth_state();

// `code` and `state` of a request target's query, raw: nothing decoded, a
// later piece overriding an earlier one, a piece without "=" skipped.
struct CallbackQuery {
    std::optional<std::string> code;
    std::optional<std::string> state;
};
CallbackQuery parse_callback_query(std::string_view target);

// Unreserved bytes as they are, every other byte as "%XX" (upper-case hex).
std::string percent_encode(std::string_view s);

std::string authorization_url(const Settings& settings, std::string_view redirect_uri, std::string_view challenge,
                              std::string_view state);

extern const std::string_view kLoginOkPage;
extern const std::string_view kLoginErrorPage;

// The fixed waits, replaceable in tests.
struct LoginOptions {
    std::vector<std::uint16_t> ports{53189, 53190, 53191};
    std::chrono::milliseconds deadline{std::chrono::seconds(180)};
    std::chrono::milliseconds slice{std::chrono::seconds(2)};
};

struct CallbackResult {
    std::string code;
    std::string redirect_uri;  // "http://127.0.0.1:{port}/callback", not encoded
};

// Binds the first free port, opens the browser and waits for a callback that
// carries a code and our state. Blocks up to the deadline plus one slice.
Result<CallbackResult> wait_for_discord_callback(host::Host& host, const Settings& settings,
                                                 std::string_view challenge, std::string_view state,
                                                 const LoginOptions& opts = {});

// Redeems the code with the service, stores the token (failures ignored) and
// gives the `LoginResult` {token, profile}.
Result<json::Ordered> exchange_code(host::Host& host, const Settings& settings, const CallbackResult& cb,
                                    const std::string& code_verifier);

// Runs the blocking wait somewhere else (the command puts it on the blocking
// pool); an empty runner calls it in place.
using WaitRunner =
    std::function<Result<CallbackResult>(const std::function<Result<CallbackResult>()>& wait)>;

// `discord_login`, whole.
Result<json::Ordered> discord_login(host::Host& host, const Settings& settings, const LoginOptions& opts = {},
                                    const WaitRunner& run = {});

}  // namespace tolv::auth
