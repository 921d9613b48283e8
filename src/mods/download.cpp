#include "mods/download.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <memory>
#include <new>

#include "util/text.hpp"

namespace tolv::mods {
namespace {

struct Transfer {
    CURL* curl = nullptr;
    const DownloadLimits* limits = nullptr;
    EVP_MD_CTX* sha = nullptr;
    std::string body;
    bool final_headers = false;  // the headers of the answer we keep have ended
    bool has_location = false;   // the current answer names a redirect target
    bool status_refused = false;
    bool too_large = false;
    bool out_of_memory = false;
};

bool is_2xx(long code) { return code >= 200 && code <= 299; }
bool is_redirect(long code) { return code >= 300 && code <= 399; }

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    const std::string_view line(data, len);
    if (line.starts_with("HTTP/")) t->has_location = false;
    // Header names are compared without regard to case, as the client does
    // when it follows the redirect.
    constexpr std::string_view kLocation = "location:";
    if (line.size() > kLocation.size() && text::iequals_ascii(line.substr(0, kLocation.size()), kLocation))
        t->has_location = true;
    // The blank line ends one answer's headers; a redirect is followed by
    // another answer, any other status is the one we keep.
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 200 && !(is_redirect(code) && t->has_location)) {
            t->final_headers = true;
            curl_off_t length = -1;
            curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (is_2xx(code) && length > 0 && static_cast<std::uint64_t>(length) <= t->limits->max_bytes) {
                try {
                    t->body.reserve(static_cast<std::size_t>(length));
                } catch (const std::bad_alloc&) {
                    t->out_of_memory = true;
                    return 0;
                }
            }
        }
    }
    return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    // The body of an answer outside 2xx is not read.
    if (!is_2xx(code)) {
        t->status_refused = true;
        return 0;
    }
    if (t->body.size() + len > t->limits->max_bytes) {
        t->too_large = true;
        return 0;
    }
    try {
        t->body.append(data, len);
    } catch (const std::bad_alloc&) {
        t->out_of_memory = true;
        return 0;
    }
    EVP_DigestUpdate(t->sha, data, len);
    return len;
}

}  // namespace

DownloadResult download(std::string_view url, const DownloadLimits& limits) {
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return SendFailed{"could not start the HTTP client"};
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1)
        return SendFailed{"could not start SHA-256"};

    Transfer t;
    t.curl = curl.get();
    t.limits = &limits;
    t.sha = sha.get();
    char errbuf[CURL_ERROR_SIZE] = {};
    const std::string u(url);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, u.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, limits.max_redirects);
    // Only the web's own schemes, on the first request and on every redirect.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_s);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.stall_timeout_s);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    const CURLcode rc = curl_easy_perform(c);
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    const std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));

    if (rc != CURLE_OK) {
        if (t.status_refused) return BadStatus{code};
        if (!t.final_headers) {
            if (rc == CURLE_FILESIZE_EXCEEDED && is_2xx(code))
                return BodyFailed{"the archive is larger than the download limit of " +
                                  std::to_string(limits.max_bytes >> 20) + " MiB"};
            return SendFailed{text};
        }
        if (!is_2xx(code)) return BadStatus{code};
        if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
            return BodyFailed{"the archive is larger than the download limit of " +
                              std::to_string(limits.max_bytes >> 20) + " MiB"};
        if (t.out_of_memory) return BodyFailed{"not enough memory to hold the archive"};
        return BodyFailed{text};
    }
    if (!is_2xx(code)) return BadStatus{code};

    Downloaded d;
    unsigned int len = 0;
    EVP_DigestFinal_ex(sha.get(), d.sha256.data(), &len);
    d.body = std::move(t.body);
    return d;
}

}  // namespace tolv::mods
