// The sample community web service. Serves the page's reads with CORS, the
// native exchanges (sign-in, account profile, sharing), catalogue archives,
// a signed release manifest, a stand-in FiveM installer and a stand-in for
// Discord's authorization page; it also plays the game server, a TCP
// listener that the network test connects to.
// Every request that changes or proves something is recorded and can be
// read back at /__sample/log, for the end-to-end tests.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "minisign.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Reads the whole file as raw bytes; a missing or unreadable file throws a runtime_error naming
// the path, which in the constructor ends the service through main's catch.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Throws nlohmann's parse error when the file is not JSON; callers that must tolerate bad JSON
// parse with exceptions off instead.
json load_json(const fs::path& p) { return json::parse(slurp(p)); }

// Always 64 lowercase hex characters, two for each of SHA-256's 32 bytes.
std::string sha256_hex(const std::string& data) {
    unsigned char d[32];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
    return tolv::text::hex_lower({d, n});
}

// Gives twice `bytes` hex characters, so random_hex(16) is a 32-character code and random_hex(24)
// a 48-character token body.
std::string random_hex(std::size_t bytes) {
    std::string buf(bytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(buf.data()), static_cast<int>(bytes));
    return tolv::text::hex_lower({reinterpret_cast<const std::uint8_t*>(buf.data()), bytes});
}

// Defaults for the command line; the data and mods folders come from build-time macros, and main
// overwrites any field given as a flag.
struct Options {
    int port = 8787;
    std::string host = "127.0.0.1";
    fs::path data = SAMPLE_DATA_DIR;
    fs::path mods = SAMPLE_MODS_DIR;
    // Newer than the launcher, so the demo and the tests have an update.
    std::string release_version = "0.25.0";
    // Like `port`, 0 asks for any free port, and the one taken is read back after binding.
    int game_port = 35120;
    bool print_pubkey = false;
};

// Returns 2 so main can return it directly as the exit status for any bad or unknown argument.
int usage() {
    std::cerr << "usage: tolvanique-sample-service [--port N] [--data DIR] [--mods DIR] [--release-version V]\n"
                 "                                 [--game-port N] [--print-pubkey]\n"
                 "A port of 0 takes any free one; the readiness line names the ports taken.\n";
    return 2;
}

// A port number 0-65535, nothing else.
std::optional<int> parse_port(const char* text) {
    if (!text) return std::nullopt;
    std::string_view v(text);
    int port = -1;
    // from_chars takes no sign or spaces, and checking `end` rejects trailing text: "80x" and "
    // 80" fail, and "65536" fails the range test.
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
    if (ec != std::errc{} || end != v.data() + v.size() || port < 0 || port > 65535) return std::nullopt;
    return port;
}

// The stand-in FiveM installer: 2.5 MiB that start like a Windows program.
std::string standin_installer() {
    std::string bytes = "MZ Tolvanique demo stand-in for the FiveM installer\r\n";
    // 5 * 512 * 1024 = 2,621,440 bytes; the 53-character header stays at the front and the bytes
    // after it, up to offset 64, are left zero.
    bytes.resize(5 * 512 * 1024);
    // Fills from offset 64 on with a pattern computed from each index, so the content is the same
    // on every run.
    for (std::size_t i = 64; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
    return bytes;
}

// A TCP listener on host:port (0: any free port), as the HTTP side opens
// its own: SO_REUSEADDR only, so a port another program listens on is never
// shared. The descriptor, or -1 with why not in `why`.
int listen_on(const std::string& host, int port, std::string& why) {
    // IPv4 only: the host must be a dotted address that inet_pton accepts, so a name such as
    // "localhost" is reported as a bad address.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        why = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        why = "bad address " + host;
    } else if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        why = "cannot listen on " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

// The game server's stand-in: accepts TCP connections and closes them, which
// is all the network test asks of it; each one is recorded.
class GameServer {
public:
    // Empty when listening, else why not.
    std::string start(const std::string& host, int port, std::function<void()> on_connection) {
        std::string why;
        // A game port of 0 is passed through, and the kernel picks the port that getsockname reads
        // back below.
        int fd = listen_on(host, port, why);
        if (fd < 0) return why;
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return std::string("getsockname: ") + std::strerror(errno);
        // The real port, which differs from `port` when 0 was asked for; the readiness line prints
        // this one.
        port_ = ntohs(addr.sin_port);
        // The thread owns the listening descriptor and is detached, so it runs for the life of the
        // process; `on_connection` is called on this thread, not on an HTTP worker.
        std::thread([fd, on_connection = std::move(on_connection)] {
            for (;;) {
                // The connection is closed before the callback runs, so a client sees the connect
                // succeed and then end at once.
                int c = ::accept(fd, nullptr, nullptr);
                if (c >= 0) {
                    ::close(c);
                    on_connection();
                } else if (errno != EINTR && errno != ECONNABORTED) {
                    return;
                }
            }
        }).detach();
        return {};
    }

    int port() const { return port_; }

private:
    // Stays 0 until start succeeds.
    int port_ = 0;
};

// Holds the service's shared state: the event log, the issued codes and tokens, the release
// switches and the download holds. One mutex guards the log, codes, tokens and release version,
// since handlers run on the server's worker threads and the game listener records from its own
// thread.
class Service {
public:
    // Reading the key here makes a missing release-key.pem fail at startup, before any port is
    // bound; `opt_` is declared before `release_version_`, so it is already set when copied.
    explicit Service(Options o) : opt_(std::move(o)), release_version_(opt_.release_version) {
        signer_.key_pem = slurp(opt_.data / "release-key.pem");
    }

    // Uses the port set by set_port; before that, a requested port of 0 would show here as 0, so
    // main sets it before printing or serving.
    std::string base() const { return "http://" + opt_.host + ":" + std::to_string(opt_.port); }

    // Appends one JSON object to the log array that /__sample/log returns, in arrival order.
    void record(json entry) {
        std::lock_guard lock(mu_);
        log_.push_back(std::move(entry));
    }

    // Needs the exact case-sensitive prefix "Bearer " (7 characters); "Bearer tolv_ab12" is looked
    // up as "tolv_ab12". Tokens are only ever added, so any token issued since startup stays
    // valid.
    bool valid_token(const httplib::Request& req) {
        auto auth = req.get_header_value("Authorization");
        if (auth.rfind("Bearer ", 0) != 0) return false;
        std::lock_guard lock(mu_);
        return tokens_.count(auth.substr(7)) > 0;
    }

    void routes(httplib::Server& s) {
        // The page reads cross-origin: every answer carries the CORS header.
        s.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
            res.set_header("Access-Control-Allow-Origin", "*");
        });
        // Builds a handler that reads the file on every request, so edits in the data folder show
        // without a restart.
        auto send_file_json = [this](const char* name) {
            return [this, name](const httplib::Request&, httplib::Response& res) {
                res.set_content(slurp(opt_.data / name), "application/json");
            };
        };
        s.Get("/api/status", send_file_json("status.json"));
        // Sample events are written as hours from now, so the countdown always
        // has something ahead of it.
        s.Get("/api/launcher/events", [this](const httplib::Request&, httplib::Response& res) {
            // Absolute addresses are made first, then each event with `in_hours` gets a `date` in
            // milliseconds since the epoch.
            auto events = load_json(opt_.data / "events.json");
            on_this_site(events, "events", "url");
            auto now = std::chrono::system_clock::now();
            for (auto& e : events["events"]) {
                if (!e.contains("in_hours")) continue;
                // With in_hours 3 the date lands three hours after this request; a negative value
                // puts the event in the past.
                auto at = now + std::chrono::hours(e["in_hours"].get<int>());
                e["date"] = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
                e.erase("in_hours");
            }
            res.set_content(events.dump(), "application/json");
        });
        s.Get("/api/launcher/news", [this](const httplib::Request&, httplib::Response& res) {
            // Tests also serve a broken answer here: what is not JSON goes out as it is.
            std::string text = slurp(opt_.data / "news.json");
            // Parsed with exceptions off: bad JSON comes back discarded instead of throwing, and
            // the raw text is then sent unchanged.
            auto news = json::parse(text, nullptr, false);
            // Only re-serialised when a `news` list was present, so a valid document without one
            // also goes out byte for byte.
            if (!news.is_discarded() && on_this_site(news, "news", "url")) text = news.dump();
            res.set_content(text, "application/json");
        });
        s.Get("/api/launcher/catalog", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(catalog().dump(), "application/json");
        });
        // Preflight answer: the Authorization header makes the page's cross-origin GET need one,
        // and Max-Age lets the browser reuse it for 600 seconds.
        s.Options("/api/launcher/profile", [](const httplib::Request&, httplib::Response& res) {
            res.status = 204;
            res.set_header("Access-Control-Allow-Methods", "GET");
            res.set_header("Access-Control-Allow-Headers", "Authorization");
            res.set_header("Access-Control-Max-Age", "600");
        });
        s.Get("/api/launcher/profile", [this](const httplib::Request& req, httplib::Response& res) {
            if (!valid_token(req)) {
                res.status = 401;
                res.set_content(R"({"error":"unauthorized"})", "application/json");
                return;
            }
            // The profile body is the same file for every valid token.
            res.set_content(slurp(opt_.data / "city-profile.json"), "application/json");
        });
        s.Get("/api/launcher/top", [this](const httplib::Request& req, httplib::Response& res) {
            auto top = load_json(opt_.data / "top.json");
            // The metric is the key looked up in top.json; a metric the file does not have gets
            // 404 with available false.
            std::string metric = req.get_param_value("metric");
            if (!top.contains(metric)) {
                res.status = 404;
                res.set_content(R"({"available":false})", "application/json");
                return;
            }
            res.set_content(json{{"available", true}, {"top", top[metric]}}.dump(), "application/json");
        });
        s.Get("/launcher/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(manifest().dump(), "application/json");
        });
        // Installers: /launcher/download/VERSION/FILE; every version the
        // service publishes has the same stand-in files.
        s.Get(R"(/launcher/download/([A-Za-z0-9.+-]+)/([A-Za-z0-9._-]+))", [this](const httplib::Request& req,
                                                                                 httplib::Response& res) {
            // Only the file name picks the file, and it is taken directly under data/release; the
            // version is just recorded, so every version serves the same bytes.
            fs::path p = opt_.data / "release" / req.matches[2].str();
            if (!fs::is_regular_file(p)) {
                res.status = 404;
                return;
            }
            // Shared ownership, because the content provider below may still run after this
            // handler returns.
            auto bytes = std::make_shared<std::string>(slurp(p));
            // Appending after signing makes the bytes disagree with the signature the manifest
            // gave for this file.
            bool tampered = req.get_param_value("tampered") == "1";
            // A tampered release: the bytes changed after signing.
            if (tampered) *bytes += "\n# altered after signing\n";
            record({{"event", "release-download"},
                    {"version", req.matches[1].str()},
                    {"file", req.matches[2].str()},
                    {"tampered", tampered}});
            // Read without the lock, as the flag is atomic; an unheld download is sent in one
            // piece.
            if (!hold_release_) {
                res.set_content(*bytes, "application/octet-stream");
                return;
            }
            // Held: the first half goes out at once, the rest once released,
            // so a test sees the download under way.
            res.set_content_provider(bytes->size(), "application/octet-stream",
                                     [this, bytes](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         // With 1,000 bytes, half is 500: the first call writes
                                         // bytes 0 to 499, the next comes at offset 500 and waits
                                         // for the hold to end.
                                         std::size_t half = bytes->size() / 2;
                                         if (offset < half) return sink.write(bytes->data() + offset, half - offset);
                                         std::unique_lock lock(mu_);
                                         // Waits on the service mutex; /__sample/release changes
                                         // the flag under the same mutex before notifying, so a
                                         // wake-up cannot be missed between the check and the
                                         // wait.
                                         release_resumed_.wait(lock, [this] { return !hold_release_; });
                                         return sink.write(bytes->data() + offset, bytes->size() - offset);
                                     });
        });
        // Test switches for the release: "version=V" publishes version V;
        // "tampered=1" an installer that no longer matches its signature
        // ("0" the good one); "hold=1" holds installer downloads half-way
        // until "hold=0".
        s.Post("/__sample/release", [this](const httplib::Request& req, httplib::Response& res) {
            // Each switch is optional and independent; a POST with none of them still answers 204.
            if (req.has_param("version")) {
                std::lock_guard lock(mu_);
                release_version_ = req.get_param_value("version");
            }
            // Only changes manifests built from now on, which then link to the altered download.
            if (req.has_param("tampered")) tampered_ = req.get_param_value("tampered") == "1";
            if (req.has_param("hold")) {
                std::lock_guard lock(mu_);
                hold_release_ = req.get_param_value("hold") == "1";
            }
            // Always notifies; when hold became 0 this wakes every download waiting half-way, and
            // otherwise they check the flag and wait again.
            release_resumed_.notify_all();
            res.status = 204;
        });
        // The stand-in installer and the catalogue archives. After POST
        // /__sample/installer/hold (or /__sample/mods/hold) the next download
        // of its kind stops after its first 40 % until POST
        // /__sample/installer/release (/__sample/mods/release), so a test can
        // see it under way.
        s.Get("/client/FiveM.exe", [this](const httplib::Request&, httplib::Response& res) {
            record({{"event", "installer-download"}});
            // The installer is built once in the constructor; each download shares a copy of those
            // bytes through the pointer.
            serve_held(res, std::make_shared<const std::string>(installer_), "application/octet-stream", installer_hold_);
        });
        s.Get(R"(/mods/([A-Za-z0-9_-]+)\.zip)", [this](const httplib::Request& req, httplib::Response& res) {
            // The name pattern allows no dot or slash, so the archive is looked up directly in the
            // mods folder.
            fs::path p = opt_.mods / (req.matches[1].str() + ".zip");
            if (!fs::is_regular_file(p)) {
                res.status = 404;
                return;
            }
            record({{"event", "download"}, {"mod", req.matches[1].str()}});
            serve_held(res, std::make_shared<const std::string>(slurp(p)), "application/zip", mods_hold_);
        });
        // Registers four routes, hold and release for the installer and for the archives, each
        // bound to its own Hold member by pointer.
        for (auto [kind, hold] : {std::pair{"installer", &installer_hold_}, std::pair{"mods", &mods_hold_}}) {
            s.Post(std::string("/__sample/") + kind + "/hold", [hold](const httplib::Request&, httplib::Response& res) {
                hold->arm();
                res.status = 204;
            });
            s.Post(std::string("/__sample/") + kind + "/release", [hold](const httplib::Request&, httplib::Response& res) {
                hold->release();
                res.status = 204;
            });
        }

        // Stand-in for Discord's authorization page: the player "accepts" at
        // once and is sent back to the launcher's loopback redirect.
        s.Get("/oauth2/authorize", [this](const httplib::Request& req, httplib::Response& res) {
            std::string redirect = req.get_param_value("redirect_uri");
            std::string state = req.get_param_value("state");
            std::string challenge = req.get_param_value("code_challenge");
            // Only a loopback redirect, the code flow and S256 PKCE with a challenge are accepted;
            // anything else is a 400 with no code issued.
            if (redirect.rfind("http://127.0.0.1:", 0) != 0 || req.get_param_value("response_type") != "code" ||
                req.get_param_value("code_challenge_method") != "S256" || challenge.empty()) {
                res.status = 400;
                res.set_content("invalid authorization request", "text/plain");
                return;
            }
            // 16 random bytes, so the code is 32 hex characters.
            std::string code = random_hex(16);
            {
                std::lock_guard lock(mu_);
                // The challenge and redirect are kept with the code so the later exchange can
                // check both.
                codes_[code] = {challenge, redirect};
            }
            record({{"event", "authorize"},
                    {"client_id", req.get_param_value("client_id")},
                    {"scope", req.get_param_value("scope")},
                    {"redirect_uri", redirect}});
            res.status = 302;
            // The state is echoed back unchanged for the launcher to match against the one it
            // sent.
            res.set_header("Location", redirect + "?code=" + code + "&state=" + state);
        });
        s.Post("/api/launcher/auth", [this](const httplib::Request& req, httplib::Response& res) {
            // Parsed with exceptions off, so a body that is not JSON is a 400, as is one whose
            // code or verifier is missing or not a string.
            auto body = json::parse(req.body, nullptr, false);
            if (!body.is_object() || !body.contains("code") || !body["code"].is_string() ||
                !body.contains("code_verifier") || !body["code_verifier"].is_string()) {
                res.status = 400;
                res.set_content("solicitud inválida", "text/plain");
                return;
            }
            std::string code = body["code"], verifier = body["code_verifier"];
            std::pair<std::string, std::string> issued;
            {
                std::lock_guard lock(mu_);
                auto it = codes_.find(code);
                if (it == codes_.end()) {
                    res.status = 403;
                    res.set_content("código desconocido", "text/plain");
                    return;
                }
                // The code is removed before the verifier is checked, so a failed attempt also
                // uses it up.
                issued = it->second;
                codes_.erase(it);  // a code is good once
            }
            unsigned char d[32];
            unsigned int n = 0;
            // S256: base64url of the SHA-256 of the verifier must equal the challenge stored at
            // authorization.
            EVP_Digest(verifier.data(), verifier.size(), d, &n, EVP_sha256(), nullptr);
            if (tolv::base64::encode_url(std::string(reinterpret_cast<char*>(d), n)) != issued.first ||
                body.value("redirect_uri", "") != issued.second) {
                res.status = 403;
                res.set_content("verificación PKCE fallida", "text/plain");
                return;
            }
            // "tolv_" followed by 48 hex characters; valid_token accepts it from now on.
            std::string token = "tolv_" + random_hex(24);
            {
                std::lock_guard lock(mu_);
                tokens_.insert(token);
            }
            record({{"event", "auth"}, {"redirect_uri", issued.second}});
            // The reply pairs the new token with the account profile from account.json.
            res.set_content(json{{"token", token}, {"profile", load_json(opt_.data / "account.json")}}.dump(),
                            "application/json");
        });
        s.Get("/api/launcher/me", [this](const httplib::Request& req, httplib::Response& res) {
            if (!valid_token(req)) {
                res.status = 401;
                return;
            }
            res.set_content(json{{"profile", load_json(opt_.data / "account.json")}}.dump(), "application/json");
        });
        s.Post("/api/launcher/share", [this](const httplib::Request& req, httplib::Response& res) {
            if (!valid_token(req)) {
                res.status = 401;
                return;
            }
            // Checked only after the token, so an unauthenticated request gets 401 whatever its
            // body.
            auto body = json::parse(req.body, nullptr, false);
            if (!body.is_object() || !body.contains("image_b64") || !body["image_b64"].is_string()) {
                res.status = 400;
                return;
            }
            // Only the image's base64 length is recorded, not its content; filename and caption
            // default to empty strings.
            record({{"event", "share"},
                    {"filename", body.value("filename", "")},
                    {"caption", body.value("caption", "")},
                    {"b64_length", body["image_b64"].get<std::string>().size()}});
            res.status = 204;
        });
        s.Get("/__sample/log", [this](const httplib::Request&, httplib::Response& res) {
            // Locked because records arrive from worker threads and the game listener's thread
            // while this is dumped.
            std::lock_guard lock(mu_);
            res.set_content(log_.dump(), "application/json");
        });
        // Community web pages the launcher opens in the browser.
        s.Get(R"(/(postular|terminos|launcher|eventos/.*|noticias/.*|guias/.*))",
              [](const httplib::Request& req, httplib::Response& res) {
                  // The page body ends with the requested path, so a test can tell which page was
                  // opened.
                  res.set_content("<!doctype html><meta charset=utf-8><title>Tolvanique</title><p>" + req.path,
                                  "text/html; charset=utf-8");
              });
    }

    // Addresses in the data written as paths ("/noticias/41") are pages of
    // this service, wherever it listens. True when `doc[list]` was a list.
    bool on_this_site(json& doc, const char* list, const char* field) const {
        // Returns false, changing nothing, when the list is missing or not an array; items without
        // a string field are skipped.
        if (!doc.is_object() || !doc.contains(list) || !doc[list].is_array()) return false;
        for (auto& item : doc[list]) {
            if (!item.is_object() || !item.contains(field) || !item[field].is_string()) continue;
            std::string v = item[field];
            if (v.starts_with("/")) item[field] = base() + v;
        }
        return true;
    }

    json catalog() {
        auto c = load_json(opt_.data / "catalog.json");
        on_this_site(c, "mods", "official_url");
        for (auto& m : c["mods"]) {
            if (!m.contains("url") || !m["url"].is_string()) continue;
            std::string url = m["url"];
            // Only archives served here are touched; entries whose url does not start with
            // "/mods/" keep it as written.
            if (url.rfind("/mods/", 0) != 0) continue;
            fs::path zip = opt_.mods / fs::path(url).filename();
            // A listed archive missing from the folder still gets an absolute url but no sha256 or
            // size.
            if (fs::is_regular_file(zip)) {
                std::string bytes = slurp(zip);
                m["sha256"] = sha256_hex(bytes);
                // In MiB: a 3,145,728-byte archive gives 3.0.
                m["size_mb"] = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
            }
            // Made absolute after the file lookup, which used only the name after "/mods/".
            m["url"] = base() + url;
        }
        return c;
    }

    // The published release: a Windows installer and, for launchers built
    // for Linux, a stand-in installer script; both signed with the sample key.
    json manifest() {
        std::string v;
        {
            std::lock_guard lock(mu_);
            // Copied under the lock, as /__sample/release may change it at any moment.
            v = release_version_;
        }
        json m = {{"version", v},
                  {"notes", "Mejoras de estabilidad y del instalador de mods."},
                  {"pub_date", "2026-12-01T12:00:00Z"}};
        json platforms = json::object();
        const std::pair<const char*, std::string> files[] = {
            {"windows-x86_64", "TolvaniqueLauncher_x64-setup.exe"},
            {"linux-x86_64", "tolvanique-launcher_linux-setup.sh"},
        };
        for (const auto& [platform, name] : files) {
            fs::path file = opt_.data / "release" / name;
            // A platform whose installer is missing is left out; with neither file present the
            // manifest has no "platforms" key.
            if (!fs::is_regular_file(file)) continue;
            std::string bytes = slurp(file);
            // The top-level sha256 is only the Windows installer's.
            if (std::string(platform) == "windows-x86_64") m["sha256"] = sha256_hex(bytes);
            // The version in the url is the published one, and a tampered release adds the query
            // that makes the download alter its bytes.
            platforms[platform] = {{"url", base() + "/launcher/download/" + v + "/" + name + (tampered_ ? "?tampered=1" : "")},
                                   {"signature", tolv::base64::encode(signer_.sign(bytes, name))}};
        }
        if (!platforms.empty()) m["platforms"] = platforms;
        return m;
    }

    // Armed by a test: the next download of its kind stops part-way until
    // released, or for two minutes, so a forgotten hold never keeps it for ever.
    struct Hold {
        std::mutex mu;
        std::condition_variable cv;
        bool armed = false;
        bool released = false;
        // Clears `released`, so a release from an earlier hold does not let the next download
        // through.
        void arm() {
            std::lock_guard lock(mu);
            armed = true;
            released = false;
        }
        // Consumes the arm: only the first download to call this after arm() is held, and later
        // ones run through.
        bool take() {
            std::lock_guard lock(mu);
            return std::exchange(armed, false);
        }
        // `released` stays true until the next arm(), so waits after this return at once.
        void release() {
            {
                std::lock_guard lock(mu);
                released = true;
            }
            cv.notify_all();
        }
        // Returns on release or after two minutes, whichever comes first.
        void wait() {
            std::unique_lock lock(mu);
            cv.wait_for(lock, std::chrono::minutes(2), [this] { return released; });
        }
    };
    // A download that a test may hold part-way.
    static void serve_held(httplib::Response& res, std::shared_ptr<const std::string> bytes, const char* type,
                           Hold& hold) {
        const std::size_t size = bytes->size();
        // Held: with 1,000,000 bytes, pause_at is 400,000; otherwise pause_at equals size and the
        // download never pauses.
        const std::size_t pause_at = hold.take() ? size * 2 / 5 : size;
        res.set_content_provider(size, type,
                                 [bytes, size, pause_at, &hold](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // Waits only at the pause offset and only when holding; an
                                     // empty file never waits since pause_at is not below size.
                                     if (offset == pause_at && pause_at < size) hold.wait();
                                     // Chunks of 65,536 bytes that never cross pause_at: six full
                                     // ones reach 393,216, then 6,784 bytes end exactly at
                                     // 400,000.
                                     std::size_t end = std::min(offset + 64 * 1024, offset < pause_at ? pause_at : size);
                                     return sink.write(bytes->data() + offset, end - offset);
                                 });
    }

    // Used by main to print the public key without starting the server.
    const sample::Signer& signer() const { return signer_; }
    // Called once the HTTP port is bound, so base() and every absolute address name the port
    // actually taken.
    void set_port(int port) { opt_.port = port; }

private:
    Options opt_;
    sample::Signer signer_;
    std::mutex mu_;
    json log_ = json::array();
    std::map<std::string, std::pair<std::string, std::string>> codes_;  // code -> (challenge, redirect)
    // Bearer tokens issued by /api/launcher/auth; none are ever removed.
    std::set<std::string> tokens_;
    // Built once per service, 2.5 MiB, and shared by every installer download.
    const std::string installer_ = standin_installer();
    Hold installer_hold_;
    Hold mods_hold_;
    // Guarded by `mu_`: written by /__sample/release and read by manifest().
    std::string release_version_;
    std::atomic<bool> tampered_{false};
    // Atomic for the unlocked reads in the download handler; written under `mu_` so waiting
    // providers see changes in step with `release_resumed_`.
    std::atomic<bool> hold_release_{false};
    std::condition_variable release_resumed_;
};

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advances `i` past the value it returns, and gives null when a flag is the last argument,
        // which then fails as usage.
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--port") {
            auto v = parse_port(next());
            if (!v) return usage();
            opt.port = *v;
        } else if (a == "--data") {
            const char* v = next();
            if (!v) return usage();
            opt.data = v;
        } else if (a == "--mods") {
            const char* v = next();
            if (!v) return usage();
            opt.mods = v;
        } else if (a == "--release-version") {
            const char* v = next();
            if (!v) return usage();
            opt.release_version = v;
        } else if (a == "--game-port") {
            auto v = parse_port(next());
            if (!v) return usage();
            opt.game_port = *v;
        } else if (a == "--print-pubkey") {
            opt.print_pubkey = true;
        } else {
            return usage();
        }
    }
    try {
        Service svc(opt);
        // Prints base64 of the whole minisign public key file and exits before any port is bound.
        if (opt.print_pubkey) {
            std::cout << tolv::base64::encode(svc.signer().public_key_file()) << "\n";
            return 0;
        }
        httplib::Server server;
        // The library's default also sets SO_REUSEPORT, with which a second
        // service would quietly share the port of one already running.
        server.set_socket_options([](int fd) {
            int one = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        });
        svc.routes(server);
        // Port 0 asks the library for any free port and returns it; a fixed port yields itself on
        // success, else -1.
        int port = opt.port == 0 ? server.bind_to_any_port(opt.host) : server.bind_to_port(opt.host, opt.port) ? opt.port : -1;
        if (port <= 0) {
            // The library does not say why; a listener of our own does.
            std::string why;
            // The failing bind is retried with our own listener only to get an errno; if that one
            // succeeds, a generic message is printed instead.
            if (int fd = listen_on(opt.host, opt.port, why); fd >= 0) {
                ::close(fd);
                why = "cannot listen on " + opt.host + ":" + std::to_string(opt.port);
            }
            std::cerr << why << "\n";
            return 1;
        }
        // Must precede the game server start and the readiness line, both of which rely on base()
        // naming the real port.
        svc.set_port(port);
        GameServer game;
        // Each game connection adds a "game-connection" entry to the log.
        if (auto err = game.start(opt.host, opt.game_port, [&svc] { svc.record({{"event", "game-connection"}}); });
            !err.empty()) {
            std::cerr << "game server: " << err << "\n";
            return 1;
        }
        // Readiness line for scripts and tests, with the ports taken.
        std::cout << "listening on " << svc.base() << ", game server on " << opt.host << ":" << game.port()
                  << std::endl;
        // Blocks serving requests until the server stops.
        server.listen_after_bind();
    } catch (const std::exception& e) {
        std::cerr << "sample service: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
