/*
 * Turns a capture file into the sharing JSON body and posts it to the service. `build_share_body`
 * reads the file in chunks against the 9 MiB limit and base64-encodes it; `post_share` sends a
 * finished body with the token as bearer and maps the answer's status to a result.
 */
#include "captures/share.hpp"

#include "auth/http.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/winpath.hpp"

namespace tolv::captures {
namespace {
constexpr const char* kTooLarge = "La imagen es demasiado grande para compartir (máx. 9 MB).";
}

Result<std::string> build_share_body(host::Host& host, std::string_view path,
                                     const std::optional<std::string>& caption) {
    auto file = host.open_read(path);
    if (!file) return fail(file.error().text());
    // The test is strictly greater, so a file of exactly 9,437,184 bytes is accepted.
    if ((*file)->size() > kMaxShareBytes) return fail(kTooLarge);

    // The file may grow after the size test: stop as soon as what was read
    // passes the limit.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>((*file)->size()));
    char chunk[64 * 1024];
    for (;;) {
        // Each read starts at the count already held, so the chunks follow one another; a
        // zero-length read ends the file.
        auto n = (*file)->read_at(bytes.size(), chunk, sizeof chunk);
        if (!n) return fail(n.error().text());
        if (*n == 0) break;
        bytes.append(chunk, *n);
        if (bytes.size() > kMaxShareBytes) return fail(kTooLarge);
    }

    std::string_view last = winpath::file_name(path);
    json::Ordered body = json::Ordered::object();
    // An absent caption is sent as an empty string, so the member is always present.
    body["caption"] = caption.value_or("");
    // When the path yields no file name, the fixed name is sent instead.
    body["filename"] = last.empty() ? std::string("captura.png") : text::repair_utf8(last);
    body["image_b64"] = base64::encode(bytes);
    return json::compact(body);
}

Result<void> post_share(const Settings& settings, const std::string& token, const std::string& body) {
    auth::HttpRequest req;
    req.method = "POST";
    req.url = settings.service_base_url + "/api/launcher/share";
    req.bearer = token;
    req.headers.emplace_back("content-type", "application/json");
    req.body = body;
    req.timeout = std::chrono::seconds(30);
    auto resp = auth::http_send(req);
    if (!resp) return fail(resp.error());
    // Only 200 and 204 succeed; any other status, 201 included, gets a fixed text.
    switch (resp->status) {
        case 200:
        case 204: return {};
        case 401: return fail("Tu sesión caducó. Cierra sesión y vuelve a entrar.");
        case 501: return fail("Compartir a Discord aún no está activado por el equipo. Vuelve pronto.");
        default:
            return fail("No se pudo compartir (error " + std::to_string(resp->status) + "). Inténtalo más tarde.");
    }
}

}  // namespace tolv::captures
