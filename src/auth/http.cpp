/*
 * Sends one HTTP request through a fresh libcurl easy handle and collects the status and body; URL
 * host extraction and JSON decoding are helpers for callers that build messages from responses.
 * Headers are checked for CR, LF and NUL before any libcurl state exists. The one-time global init
 * runs next, then options and a header list are set on the handle. The unique_ptr deleters release
 * both on every return path.
 */
#include "auth/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tolv::auth {
namespace {

void global_init() {
    static std::once_flag once;
    // call_once runs curl_global_init exactly once, even when several threads send their first
    // request at the same moment.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    // Returning fewer bytes than size * n would make libcurl abort the transfer; appending
    // everything keeps the whole body.
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

// The length-3 constructor keeps the NUL in the search set, which a plain C-string constructor
// would cut off.
bool splits_header(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string url_host(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return {};
    std::string out;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* host = nullptr;
        // A URL that fails to parse or has no host leaves out empty.
        if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) out = host;
        curl_free(host);
    }
    curl_url_cleanup(u);
    return out;
}

Result<HttpResponse> http_send(const HttpRequest& req) {
    if (req.bearer && splits_header(*req.bearer))
        return fail("builder error: the token holds a character not allowed in an Authorization header");
    for (const auto& [k, v] : req.headers)
        if (splits_header(k) || splits_header(v)) return fail("builder error: invalid header " + k);

    global_init();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return fail("builder error: the HTTP client could not be created");
    CURL* c = easy.get();

    char errbuf[CURL_ERROR_SIZE] = {};
    HttpResponse resp;
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Credentials stay with the first host, port and scheme (libcurl's rule
    // for Authorization, stated here so no default can change it).
    curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
    if (req.timeout.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &resp.body);

    curl_slist* raw = nullptr;
    // When curl_slist_append fails it returns null and raw keeps the earlier list, so every line
    // added so far is still freed by the deleter below.
    auto add = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(raw, line.c_str());
        if (next) raw = next;
        return next != nullptr;
    };
    bool ok = true;
    if (req.bearer) ok = ok && add("Authorization: Bearer " + *req.bearer);
    // The ok && add(...) chain stops appending after the first failure.
    for (const auto& [k, v] : req.headers) ok = ok && add(k + ": " + v);
    // libcurl adds "Expect: 100-continue" to larger POST bodies; the service
    // gets the body straight away instead.
    if (req.body) ok = ok && add("Expect:");
    std::unique_ptr<curl_slist, ListDeleter> headers(raw);
    if (!ok) return fail("builder error: out of memory");
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    if (req.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // A POST without a body sends this empty static buffer with size 0.
        static const char kEmpty[] = "";
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body ? req.body->data() : kEmpty);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(req.body ? req.body->size() : 0));
    } else if (req.method != "GET") {
        // Any other method, such as PUT or DELETE, is sent as a custom verb, and a body is
        // attached only for POST.
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        // The error buffer holds libcurl's detailed message when one was written; otherwise the
        // generic text for the code is used.
        std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        return fail("error sending request for url (" + req.url + "): " + text);
    }
    // A completed exchange is a success whatever its status, 404 or 500 included; callers check
    // status themselves.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
    return resp;
}

Result<nlohmann::json> decode_json(const std::string& body) {
    try {
        return nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return fail(std::string("error decoding response body: ") + e.what());
    }
}

}  // namespace tolv::auth
