#include "mods/download.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "mods/background_writer.hpp"
#include "util/text.hpp"

namespace tolv::mods {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ && EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
        ctx_ = nullptr;
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(const void* data, std::size_t n) { EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, n); }

std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len);
    return out;
}

namespace {

// Bytes are gathered into pieces this large before they go to the file.
constexpr std::size_t kWriteChunk = std::size_t{1} << 20;

struct Transfer {
    CURL* curl = nullptr;
    const DownloadLimits* limits = nullptr;
    Sha256* sha = nullptr;
    host::WriteFile* sink = nullptr;
    std::vector<char> pending;  // received, not yet written
    std::uint64_t size = 0;
    bool final_headers = false;  // the headers of the answer we keep have ended
    bool has_location = false;   // the current answer names a redirect target
    bool status_refused = false;
    bool too_large = false;
    std::optional<std::string> write_failed;  // the system's text
    // Writes on a thread of its own while the next piece arrives and is
    // hashed; without it (no thread to spare), writes happen in turn.
    std::optional<BackgroundWriter> writer;

    bool flush() {
        if (!sink || pending.empty()) return true;
        if (writer) {
            auto w = writer->put(pending, pending.size());
            pending.clear();
            if (!w) write_failed = w.error();
            return w.has_value();
        }
        auto w = sink->write(pending.data(), pending.size());
        pending.clear();
        if (!w) write_failed = w.error().text();
        return w.has_value();
    }
    // Flushes and waits until every piece is on disk.
    bool finish() {
        if (!flush()) return false;
        if (!writer) return true;
        auto w = writer->drain();
        if (!w) write_failed = w.error();
        return w.has_value();
    }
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
        if (code >= 200 && !(is_redirect(code) && t->has_location)) t->final_headers = true;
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
    if (t->size + len > t->limits->max_bytes) {
        t->too_large = true;
        return 0;
    }
    t->size += len;
    t->sha->update(data, len);
    if (t->sink) {
        t->pending.insert(t->pending.end(), data, data + len);
        if (t->pending.size() >= kWriteChunk && !t->flush()) return 0;
    }
    return len;
}

std::string rate_text(std::uint64_t bytes_per_s) {
    if (bytes_per_s >= 1024) return std::to_string(bytes_per_s / 1024) + " KB/s";
    return std::to_string(bytes_per_s) + " B/s";
}

std::string too_slow_text(const DownloadLimits& limits) {
    return "La descarga es demasiado lenta o se detuvo (menos de " + rate_text(limits.min_bytes_per_s) +
           " durante " + std::to_string(limits.stall_timeout_s) + " s). Revisa tu conexión y vuelve a intentarlo.";
}

std::string too_large_text(const DownloadLimits& limits) {
    return "the archive is larger than the download limit of " + std::to_string(limits.max_bytes >> 20) + " MiB";
}

}  // namespace

DownloadResult download(std::string_view url, host::WriteFile* sink, const DownloadLimits& limits) {
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return SendFailed{"could not start the HTTP client"};
    Sha256 sha;
    if (!sha.ok()) return SendFailed{"could not start SHA-256"};

    Transfer t;
    t.curl = curl.get();
    t.limits = &limits;
    t.sha = &sha;
    t.sink = sink;
    if (sink) {
        t.pending.reserve(kWriteChunk + CURL_MAX_WRITE_SIZE);
        try {
            t.writer.emplace(*sink, kWriteChunk + CURL_MAX_WRITE_SIZE);
        } catch (const std::system_error&) {
            // No thread to spare: pieces are written in turn.
        }
    }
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
    // A server that trickles must not hold the mod lock for ever.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.min_bytes_per_s));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.stall_timeout_s);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

    CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK && !t.finish()) rc = CURLE_WRITE_ERROR;
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    const std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));

    if (rc != CURLE_OK) {
        // Timed out once connected: the low-speed check gave up (a slow
        // connect is the connect time-out's).
        curl_off_t connected = 0;
        curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
        if (rc == CURLE_OPERATION_TIMEDOUT && connected > 0) return BodyFailed{too_slow_text(limits)};
        if (t.status_refused) return BadStatus{code};
        if (!t.final_headers) {
            if (rc == CURLE_FILESIZE_EXCEEDED && is_2xx(code)) return BodyFailed{too_large_text(limits)};
            return SendFailed{text};
        }
        if (!is_2xx(code)) return BadStatus{code};
        if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) return BodyFailed{too_large_text(limits)};
        if (t.write_failed) return BodyFailed{*t.write_failed};
        return BodyFailed{text};
    }
    if (!is_2xx(code)) return BadStatus{code};
    return Downloaded{sha.finish(), t.size};
}

}  // namespace tolv::mods
