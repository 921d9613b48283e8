#pragma once
// The native requests to the community web service, on libcurl. One client
// per request, nothing kept between requests. The rules every request keeps:
// only http and https (also for redirects), redirects followed up to 10 times,
// the Authorization header never sent to another host, port or scheme than
// the one first asked, and a bearer token that could split the header (CR,
// LF, NUL) refused before anything is sent.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace tolv::auth {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::optional<std::string> bearer;  // "Authorization: Bearer <token>"
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::chrono::milliseconds timeout{0};  // whole exchange; 0: none
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// Errors are the client's own text (transport, TLS, time-out, a refused URL or
// token).
Result<HttpResponse> http_send(const HttpRequest& req);

// The host name of a URL, or "" when it has none.
std::string url_host(const std::string& url);

// A JSON body the way a client decodes it: on failure the error is the
// decoder's text. Objects come back in ascending byte order of their member
// names, a repeated name keeping its last value.
Result<nlohmann::json> decode_json(const std::string& body);

}  // namespace tolv::auth
