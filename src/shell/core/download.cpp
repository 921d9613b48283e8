/*
 * Runs HTTP(S) transfers with libcurl, either streamed to a file or collected into a string.
 * perform configures one easy handle around a Transfer record that the header and body callbacks
 * share. on_header keeps the latest status line's reason, and on_body calls check_started on the
 * first chunk to accept or refuse the status before storing data and reporting progress.
 * download_to_file wraps perform with a randomly named temporary file that is renamed onto the
 * destination only after success, while fetch_text passes no hooks and keeps the body in memory.
 */
#include "shell/core/download.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "util/text.hpp"

namespace tolv::shell {

namespace fs = std::filesystem;

namespace {

// The standard reason phrase of an HTTP status ("Not Found").
std::string_view reason_phrase(long status) {
    // Used only when the server's own status line carried no reason. Unlisted codes give an empty
    // phrase, and the message then ends after the number.
    switch (status) {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 410: return "Gone";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

struct CurlInit {
    CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// A function-local static is initialised exactly once, even with concurrent first calls, so
// curl_global_init runs on the first transfer only.
void ensure_curl() { static CurlInit once; }

// Callers set exactly one of out and text. begin is taken when the record is built, so the
// reported speed includes connection time.
struct Transfer {
    const DownloadHooks* hooks = nullptr;
    std::FILE* out = nullptr;
    std::string* text = nullptr;
    CURL* curl = nullptr;
    long status = 0;
    std::string reason;
    bool started = false;
    bool refused = false;  // status outside 2xx: the body is not kept
    std::uint64_t received = 0;
    std::chrono::steady_clock::time_point begin = std::chrono::steady_clock::now();
    std::string write_error;
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* p) {
    auto* t = static_cast<Transfer*>(p);
    // Example: "HTTP/1.1 404 Not Found\r\n" leaves reason "Not Found", while "HTTP/2 404\r\n" has
    // no second space and leaves it empty.
    std::string_view line(data, size * n);
    // Each status line (redirects and 1xx included) resets the reason.
    if (line.starts_with("HTTP/")) {
        auto sp1 = line.find(' ');
        auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
        t->reason.clear();
        if (sp2 != std::string_view::npos) {
            auto r = line.substr(sp2 + 1);
            while (!r.empty() && (r.back() == '\r' || r.back() == '\n')) r.remove_suffix(1);
            t->reason = std::string(r);
        }
    }
    // Returning the full length tells libcurl the header was consumed; any other value aborts the
    // transfer.
    return size * n;
}

bool check_started(Transfer* t) {
    if (t->started) return !t->refused;
    t->started = true;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &t->status);
    if (t->status < 200 || t->status > 299) {
        t->refused = true;
        return false;
    }
    if (t->hooks && t->hooks->on_start) {
        curl_off_t len = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
        DownloadStart s;
        // libcurl reports -1 for an unknown length, which makes has_length false. A declared
        // length of 0 gives has_length true and total 0.
        s.has_length = len >= 0;
        s.total = len > 0 ? static_cast<std::uint64_t>(len) : 0;
        t->hooks->on_start(s);
    }
    return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* p) {
    auto* t = static_cast<Transfer*>(p);
    std::size_t len = size * n;
    // Returning len keeps libcurl reading the refused body, so the transfer completes and the
    // status can be reported.
    if (!check_started(t)) return len;  // drain an error body without keeping it
    if (t->text) {
        t->text->append(data, len);
    } else if (std::fwrite(data, 1, len, t->out) != len) {
        t->write_error = errno_text(errno);
        // Returning fewer bytes than were given makes libcurl stop with a write error. perform
        // then reports write_error instead of libcurl's own text.
        return 0;
    }
    t->received += len;
    if (t->hooks && t->hooks->on_chunk) {
        curl_off_t total = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t->begin).count();
        DownloadProgress pr;
        pr.chunk = len;
        pr.received = t->received;
        pr.total = total > 0 ? static_cast<std::uint64_t>(total) : 0;
        pr.speed = secs > 0 ? static_cast<double>(t->received) / secs : 0;
        t->hooks->on_chunk(pr);
    }
    return len;
}

}  // namespace

std::string_view redirect_protocols(std::string_view url) {
    return text::iequals_ascii(url.substr(0, 6), "https:") ? "https" : "http,https";
}

namespace {

Result<void> perform(const std::string& url, const Headers& headers, Transfer& t) {
    ensure_curl();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail("could not start the HTTP client");
    t.curl = curl.get();
    curl_slist* hl = nullptr;
    for (const auto& [k, v] : headers) hl = curl_slist_append(hl, (k + ": " + v).c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> hguard(hl, curl_slist_free_all);
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(t.curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(t.curl, CURLOPT_REDIR_PROTOCOLS_STR, std::string(redirect_protocols(url)).c_str());
    curl_easy_setopt(t.curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(t.curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(t.curl, CURLOPT_USERAGENT, "tolvanique-launcher");
    curl_easy_setopt(t.curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(t.curl, CURLOPT_HTTPHEADER, hl);
    curl_easy_setopt(t.curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(t.curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, errbuf);
    // A stalled connection ends instead of hanging forever.
    curl_easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // Together with the next line, a transfer slower than 1 byte per second for 60 seconds is
    // aborted.
    curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_TIME, 60L);
    CURLcode rc = curl_easy_perform(t.curl);
    // A 2xx answer with no body never calls on_body, so the status check and on_start run here
    // instead.
    if (!t.started && rc == CURLE_OK) check_started(&t);  // an empty body
    // A refused status is reported ahead of rc, for example "Download request failed with status:
    // 404 Not Found".
    if (t.refused) {
        std::string reason = t.reason.empty() ? std::string(reason_phrase(t.status)) : t.reason;
        return fail("Download request failed with status: " + std::to_string(t.status) +
                    (reason.empty() ? "" : " " + reason));
    }
    if (rc != CURLE_OK) {
        if (!t.write_error.empty()) return fail(t.write_error);
        return fail(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    }
    return {};
}

}  // namespace

Result<void> download_to_file(const std::string& url, const fs::path& dest, const Headers& headers,
                              const DownloadHooks& hooks) {
    std::random_device rd;
    fs::path tmp = dest;
    // A random suffix keeps concurrent downloads to the same dest in separate temporary files.
    tmp += ".part-" + std::to_string(rd());
    std::FILE* out = std::fopen(tmp.c_str(), "wb");
    if (!out) return fail(errno_text(errno));
    Transfer t;
    t.hooks = &hooks;
    t.out = out;
    auto r = perform(url, headers, t);
    // fclose is checked because buffered data may only fail to write when the file is closed. The
    // temporary file is removed on every failure path.
    bool closed = std::fclose(out) == 0;
    std::error_code ec;
    if (r && !closed) r = fail("write failed");
    if (r) {
        fs::rename(tmp, dest, ec);
        if (ec) r = fail(errno_text(ec.value()));
    }
    if (!r) fs::remove(tmp, ec);
    return r;
}

Result<std::string> fetch_text(const std::string& url, const Headers& headers) {
    std::string body;
    Transfer t;
    t.text = &body;
    auto r = perform(url, headers, t);
    if (!r) return fail(r.error());
    return body;
}

}  // namespace tolv::shell
