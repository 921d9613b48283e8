/*
 * Runs the Discord authorization-code sign-in with PKCE. A fresh verifier, challenge and state are
 * made, a loopback server receives the browser's redirect, and the code is then redeemed with the
 * community service for a session token and profile. discord_login ties these steps together in
 * that order. Only the challenge goes into the browser URL; the verifier and the exact redirect
 * URI travel to the service in the exchange.
 */
#include "auth/login.hpp"
#include "util/base64.hpp"

#include "auth/crypto.hpp"
#include "auth/http.hpp"
#include "auth/loopback.hpp"
#include "auth/session.hpp"
#include "util/text.hpp"

namespace tolv::auth {

const std::string_view kLoginOkPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head>"
    "<body style=\"margin:0;background:#0a0506;color:#f5f0f1;font-family:'Segoe UI',sans-serif;"
    "display:grid;place-items:center;height:100vh\">"
    "<div style=\"text-align:center\"><h1 style=\"color:#ff3546\">TOLVANIQUE</h1>"
    "<p>Sesión iniciada. Ya puedes volver al launcher.</p></div></body></html>";

const std::string_view kLoginErrorPage =
    "<html><body style=\"background:#0a0506;color:#f5f0f1;font-family:sans-serif;text-align:center;"
    "padding-top:20vh\">Error de inicio de sesión. Cierra esta pestaña e inténtalo de nuevo.</body></html>";

namespace {
constexpr std::string_view kHtml = "text/html; charset=utf-8";
}

Result<PkcePair> new_pkce_pair() {
    // 48 random bytes encode to 64 base64url characters. The challenge is the base64url of the
    // 32-byte SHA-256 of that text, which is 43 characters.
    auto raw = random_bytes(48);
    if (!raw) return fail(raw.error());
    PkcePair p;
    p.code_verifier = base64::encode_url(*raw);
    p.code_challenge = base64::encode_url(sha256_digest(p.code_verifier));
    return p;
}

Result<std::string> new_oauth_state() {
    // 16 bytes give 22 characters; a callback is accepted only when it echoes this state exactly.
    auto raw = random_bytes(16);
    if (!raw) return fail(raw.error());
    return base64::encode_url(*raw);
}

CallbackQuery parse_callback_query(std::string_view target) {
    CallbackQuery q;
    auto qm = target.find('?');
    if (qm == std::string_view::npos) return q;
    std::string_view query = target.substr(qm + 1);
    for (;;) {
        auto amp = query.find('&');
        // With amp at npos, substr takes the rest of the query, so the last piece is handled
        // before the break. For example, "code=a&state=b&code=c" ends with code "c" and state "b".
        std::string_view piece = query.substr(0, amp);
        if (auto eq = piece.find('='); eq != std::string_view::npos) {
            std::string_view name = piece.substr(0, eq);
            std::string value(piece.substr(eq + 1));
            if (name == "code") q.code = std::move(value);
            else if (name == "state") q.state = std::move(value);
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return q;
}

std::string percent_encode(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string authorization_url(const Settings& settings, std::string_view redirect_uri, std::string_view challenge,
                              std::string_view state) {
    std::string url = settings.discord_authorize_url;
    url += "?client_id=";
    url += settings.discord_client_id;
    url += "&response_type=code";
    url += "&redirect_uri=";
    // Only the redirect URI is encoded. The challenge and state are base64url text, made only of
    // unreserved characters, and the client id and fixed parameters are appended as they stand.
    url += percent_encode(redirect_uri);
    url += "&scope=identify+guilds.members.read";
    url += "&code_challenge=";
    url += challenge;
    url += "&code_challenge_method=S256";
    url += "&state=";
    url += state;
    url += "&prompt=none";
    return url;
}

Result<CallbackResult> wait_for_discord_callback(host::Host& host, const Settings& settings,
                                                 std::string_view challenge, std::string_view state,
                                                 const LoginOptions& opts) {
    std::unique_ptr<LoopbackServer> server;
    // Ports are tried in order and the first that binds is kept; its number becomes part of the
    // redirect URI, which the exchange must repeat unchanged.
    for (auto port : opts.ports) {
        auto s = LoopbackServer::bind(port);
        if (s) {
            server = std::move(*s);
            break;
        }
    }
    if (!server) return fail("No se pudo abrir el puerto local para el login.");

    std::string redirect_uri = "http://127.0.0.1:" + std::to_string(server->port()) + "/callback";
    std::string url = authorization_url(settings, redirect_uri, challenge, state);
    if (!host.open_browser(url)) {
        server->stop();
        return fail("No se pudo abrir el navegador.");
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + opts.deadline;
    // Each pass waits at most one slice, so the deadline is checked at least once per slice. A
    // Failure from the server ends the wait early with the same no-response message.
    while (Clock::now() < deadline) {
        auto ev = server->recv_timeout(opts.slice);
        if (std::holds_alternative<LoopbackServer::Timeout>(ev)) continue;
        if (std::holds_alternative<LoopbackServer::Failure>(ev)) break;
        auto& req = std::get<LoopbackRequest>(ev);
        std::string_view target = req.target;
        // Any path starting with /callback counts, with or without a query; every other path gets
        // an empty 404 and the wait goes on.
        if (target.size() >= 9 && target.substr(0, 9) == "/callback") {
            auto q = parse_callback_query(target);
            // A callback with no code or a different state gets the error page but does not end
            // the wait, so an unrelated request cannot end the sign-in.
            if (q.code && q.state && *q.state == state) {
                (void)req.respond(200, kHtml, kLoginOkPage);
                server->stop();
                return CallbackResult{std::move(*q.code), std::move(redirect_uri)};
            }
            (void)req.respond(200, kHtml, kLoginErrorPage);
        } else {
            (void)req.respond(404, "", "");
        }
    }
    server->stop();
    return fail("No se recibió respuesta de Discord (¿cerraste la ventana?).");
}

Result<json::Ordered> exchange_code(host::Host& host, const Settings& settings, const CallbackResult& cb,
                                    const std::string& code_verifier) {
    json::Ordered body = json::Ordered::object();
    body["code"] = cb.code;
    body["code_verifier"] = code_verifier;
    body["redirect_uri"] = cb.redirect_uri;

    HttpRequest req;
    req.method = "POST";
    req.url = settings.service_base_url + "/api/launcher/auth";
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = json::compact(body);
    req.timeout = std::chrono::seconds(20);
    auto resp = http_send(req);
    if (!resp) return fail("No se pudo contactar con " + url_host(settings.service_base_url) + ": " + resp.error());
    // Any status outside 200–299 is refused, with the service's body passed through
    // text::repair_utf8 and appended to the message.
    if (resp->status < 200 || resp->status > 299)
        return fail("Inicio de sesión rechazado. " + text::repair_utf8(resp->body));

    auto parsed = decode_json(resp->body);
    if (!parsed) return fail(parsed.error());
    if (!parsed->is_object()) return fail("Respuesta inválida");
    auto tok = parsed->find("token");
    if (tok == parsed->end() || !tok->is_string()) return fail("Respuesta inválida");
    std::string token = tok->get<std::string>();
    auto prof = parsed->find("profile");
    json::Ordered profile = prof == parsed->end() ? json::Ordered(nullptr) : json::sorted(*prof);

    (void)store_session_token(host, token);

    json::Ordered out = json::Ordered::object();
    out["token"] = std::move(token);
    out["profile"] = std::move(profile);
    return out;
}

Result<json::Ordered> discord_login(host::Host& host, const Settings& settings, const LoginOptions& opts,
                                    const WaitRunner& run) {
    auto pkce = new_pkce_pair();
    if (!pkce) return fail(pkce.error());
    auto state = new_oauth_state();
    if (!state) return fail(state.error());

    // The lambda captures pkce, state and the arguments by reference, so the runner must call it
    // before discord_login returns.
    std::function<Result<CallbackResult>()> wait = [&] {
        return wait_for_discord_callback(host, settings, pkce->code_challenge, *state, opts);
    };
    auto cb = run ? run(wait) : wait();
    if (!cb) return fail(cb.error());
    return exchange_code(host, settings, *cb, pkce->code_verifier);
}

}  // namespace tolv::auth
