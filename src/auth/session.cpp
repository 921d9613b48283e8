/*
 * Keeps the session token in the host credential store under a fixed service and user name. It
 * also asks the community service for the current profile, sending that token as the bearer.
 */
#include "auth/session.hpp"

#include <cerrno>

#include "auth/http.hpp"
#include "util/text.hpp"

namespace tolv::auth {

host::HStatus store_session_token(host::Host& host, const std::string& token) {
    // The length is counted in UTF-16 units and checked before the store is touched; a token that
    // is too long gets EINVAL.
    if (text::utf16_length(token) > kMaxTokenUtf16)
        return std::unexpected(host::OsError{"The session token is too long for the credential store", EINVAL});
    return host.credentials().write(kCredentialService, kCredentialUser, token);
}

json::Ordered get_saved_token(host::Host& host) {
    auto r = host.credentials().read(kCredentialService, kCredentialUser);
    // A read error and a missing entry both yield JSON null.
    if (!r || !*r) return nullptr;
    return json::Ordered(**r);
}

void logout(host::Host& host) { (void)host.credentials().remove(kCredentialService, kCredentialUser); }

Result<json::Ordered> refresh_profile(const Settings& settings, const std::string& token) {
    HttpRequest req;
    req.method = "GET";
    req.url = settings.service_base_url + "/api/launcher/me";
    req.bearer = token;
    req.timeout = std::chrono::seconds(15);
    auto resp = http_send(req);
    if (!resp) return fail(resp.error());
    // Any status outside 200–299 is reported as an expired session. A body that is not an object,
    // or has no profile member, gives null rather than an error.
    if (resp->status < 200 || resp->status > 299) return fail("sesión caducada");
    auto body = decode_json(resp->body);
    if (!body) return fail(body.error());
    if (!body->is_object()) return json::Ordered(nullptr);
    auto it = body->find("profile");
    if (it == body->end()) return json::Ordered(nullptr);
    return json::sorted(*it);
}

}  // namespace tolv::auth
