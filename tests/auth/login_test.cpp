// Discord sign-in: PKCE, the authorization URL, the loopback redirect and the
// exchange with the community service, against real loopback peers and a
// fake browser started through the host.
#include <gtest/gtest.h>
#include "util/base64.hpp"

#include <cstdlib>
#include <future>
#include <regex>

#include "auth/crypto.hpp"
#include "auth/login.hpp"
#include "auth/peers.hpp"
#include "auth/session.hpp"
#include "support/temp_root.hpp"

namespace tolv::auth {
namespace {

using namespace std::chrono_literals;
using test::HeldPort;
using test::raw_get;
using test::ServicePeer;

// ---------------------------------------------------------------- PKCE

TEST(Pkce, VerifierAndChallengeHaveTheirShapeAndLink) {
    // Both values must be URL-safe base64 text without padding. The challenge must be the encoded
    // SHA-256 of the verifier; 43 characters is the unpadded length of a 32-byte digest. Two pairs
    // and two states must differ.
    std::regex url_safe("^[A-Za-z0-9_-]+$");
    auto a = new_pkce_pair();
    auto b = new_pkce_pair();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->code_verifier.size(), 64u);
    EXPECT_EQ(a->code_challenge.size(), 43u);
    EXPECT_TRUE(std::regex_match(a->code_verifier, url_safe));
    EXPECT_TRUE(std::regex_match(a->code_challenge, url_safe));
    EXPECT_EQ(a->code_challenge, base64::encode_url(sha256_digest(a->code_verifier)));
    EXPECT_NE(a->code_verifier, b->code_verifier);

    auto s1 = new_oauth_state();
    auto s2 = new_oauth_state();
    ASSERT_TRUE(s1 && s2);
    EXPECT_EQ(s1->size(), 22u);
    EXPECT_TRUE(std::regex_match(*s1, url_safe));
    EXPECT_NE(*s1, *s2);
}

// The third group must start with the version digit 4 and the fourth with 8, 9, a or b, the
// variant bits.
TEST(Uuid, VersionFourTextWithItsVariantBits) {
    std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    auto a = new_uuid_v4();
    auto b = new_uuid_v4();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(std::regex_match(*a, shape)) << *a;
    EXPECT_NE(*a, *b);
}

// A fixed verifier and its known challenge pin both the digest and the URL-safe encoding without
// padding.
TEST(Pkce, ChallengeOfTheRfc7636Example) {
    EXPECT_EQ(base64::encode_url(sha256_digest("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// ------------------------------------------------------- query and URL

TEST(CallbackQuery, TakenRawFromTheTarget) {
    // The cases show the parsing rules. The last repeated key wins, and a value runs to the next
    // '&' and may hold '='. A key without '=' counts as absent, and keys match case-sensitively.
    // Nothing is percent-decoded or '+'-translated. Only the first '?' starts the query, and empty
    // pairs are skipped.
    struct Case {
        const char* target;
        std::optional<std::string> code, state;
    } cases[] = {
        {"/callback", std::nullopt, std::nullopt},
        {"/callback?", std::nullopt, std::nullopt},
        {"/callback?code=a&code=b&state=S", "b", "S"},
        {"/callback?code=x=y&state=S", "x=y", "S"},
        {"/callback?code=&state=S", "", "S"},
        {"/callback?code&state=S", std::nullopt, "S"},
        {"/callback?Code=a&STATE=b", std::nullopt, std::nullopt},
        {"/callback?code=a+b%20c&state=%2D", "a+b%20c", "%2D"},
        {"/callback?x=1?code=q&state=s?t", std::nullopt, "s?t"},
        {"/callback?a=1&&code=q", "q", std::nullopt},
        {"/callback?error=access_denied&state=S", std::nullopt, "S"},
    };
    for (const auto& c : cases) {
        auto q = parse_callback_query(c.target);
        EXPECT_EQ(q.code, c.code) << c.target;
        EXPECT_EQ(q.state, c.state) << c.target;
    }
}

// Parameter order and encoding are checked exactly: the redirect URI is percent-encoded, the scope
// is joined with '+', and prompt is none.
TEST(AuthorizationUrl, ByteExact) {
    Settings s;
    s.discord_authorize_url = "https://discord.com/oauth2/authorize";
    s.discord_client_id = "1187441922311450654";
    EXPECT_EQ(authorization_url(s, "http://127.0.0.1:53189/callback", "CHALLENGE-_x", "STATE_-y"),
              "https://discord.com/oauth2/authorize?client_id=1187441922311450654&response_type=code"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A53189%2Fcallback&scope=identify+guilds.members.read"
              "&code_challenge=CHALLENGE-_x&code_challenge_method=S256&state=STATE_-y&prompt=none");
    // Unreserved characters stay as they are and a space becomes %20, not '+'. Each byte of a
    // multi-byte UTF-8 character is encoded on its own.
    EXPECT_EQ(percent_encode("aZ09-._~ /:?\xc3\xa9"), "aZ09-._~%20%2F%3A%3F%C3%A9");
}

// A default LoginOptions must carry exactly these ports, deadline and slice.
TEST(LoginOptions, DefaultsAreTheFixedPortsAndWaits) {
    LoginOptions o;
    EXPECT_EQ(o.ports, (std::vector<std::uint16_t>{53189, 53190, 53191}));
    EXPECT_EQ(o.deadline, 180s);
    EXPECT_EQ(o.slice, 2s);
}

// ------------------------------------------------------ the loopback wait

// A browser that only notes the URL it was asked to open.
class LoginWait : public ::testing::Test {
protected:
    // BROWSER names a shell tool that appends its first argument as one line to the log, so each
    // test can read the URL the login asked to open.
    void SetUp() override {
        log_ = root_.root() / "browser.log";
        ::setenv("TOLV_BROWSER_LOG", log_.c_str(), 1);
        root_.tool("note-url", "printf '%s\\n' \"$1\" >> \"$TOLV_BROWSER_LOG\"");
        ::setenv("BROWSER", "note-url", 1);
        settings_.discord_authorize_url = "https://discord.example/oauth2/authorize";
        settings_.discord_client_id = "42";
        // Port 0 lets the system pick a free port; the tests read the real one back from the
        // redirect URI in the opened URL.
        opts_.ports = {0};
        opts_.deadline = 60s;
        opts_.slice = 200ms;
    }
    void TearDown() override {
        ::unsetenv("BROWSER");
        ::unsetenv("TOLV_BROWSER_LOG");
    }

    // The wait blocks until a valid callback, an error or the deadline. It runs on its own thread
    // while the test thread plays the browser.
    std::future<Result<CallbackResult>> start(std::string state = kState) {
        return std::async(std::launch::async, [this, state] {
            return wait_for_discord_callback(root_.host(), settings_, "CHAL", state, opts_);
        });
    }
    // The URL the browser got, and the port of its redirect URI.
    std::string opened_url() {
        // Waits for a full line, so the URL is read only after the tool has finished writing it.
        return test::wait_for_file(log_, [](const std::string& s) { return s.find('\n') != std::string::npos; });
    }
    static std::uint16_t port_of(const std::string& url) {
        std::smatch m;
        std::regex re("127\\.0\\.0\\.1%3A([0-9]+)%2Fcallback");
        // 0 marks a URL without the expected redirect, and callers assert on it.
        if (!std::regex_search(url, m, re)) return 0;
        return static_cast<std::uint16_t>(std::stoi(m[1]));
    }

    static constexpr const char* kState = "St4te_-Xq9";
    test::TempRoot root_;
    std::filesystem::path log_;
    Settings settings_;
    LoginOptions opts_;
};

TEST_F(LoginWait, ErrorPagesAnd404KeepWaitingUntilTheRightState) {
    auto fut = start();
    std::string url = opened_url();
    std::uint16_t port = port_of(url);
    ASSERT_NE(port, 0) << url;
    EXPECT_EQ(url, "https://discord.example/oauth2/authorize?client_id=42&response_type=code&redirect_uri="
                   "http%3A%2F%2F127.0.0.1%3A" +
                       std::to_string(port) +
                       "%2Fcallback&scope=identify+guilds.members.read&code_challenge=CHAL"
                       "&code_challenge_method=S256&state=St4te_-Xq9&prompt=none\n");

    // Paths other than the callback get a bare 404 with no body and no content type.
    auto fav = raw_get(port, "/favicon.ico");
    EXPECT_EQ(fav.status_line, "HTTP/1.1 404 Not Found");
    EXPECT_FALSE(fav.has_header("Content-Type"));
    EXPECT_EQ(fav.body, "");

    // Each of these gets the error page while the wait goes on: no code, a wrong state, an error
    // from Discord, a state that matches only after percent-decoding, and one that differs in
    // case.
    for (const char* t : {"/callback", "/callback?code=c&state=wrong", "/callback?error=access_denied&state=St4te_-Xq9",
                          "/callback?code=c&state=St4te%2DXq9", "/callback?code=c&state=st4te_-xq9"}) {
        auto r = raw_get(port, t);
        EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK") << t;
        EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8") << t;
        EXPECT_EQ(r.body, kLoginErrorPage) << t;
    }
    // wait_for(0s) reporting timeout shows the wait is still running.
    ASSERT_EQ(fut.wait_for(0s), std::future_status::timeout) << "a bad callback ended the wait";

    // With a repeated code, the last value is the one returned, as in parse_callback_query.
    auto ok = raw_get(port, "/callback?code=a&code=b&state=St4te_-Xq9");
    EXPECT_EQ(ok.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(ok.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(ok.body, kLoginOkPage);

    auto r = fut.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->code, "b");
    EXPECT_EQ(r->redirect_uri, "http://127.0.0.1:" + std::to_string(port) + "/callback");
    // The server is gone with the wait.
    EXPECT_EQ(test::connect_tcp("127.0.0.1", port), -1);
}

// The cases show that a request ends the wait with any method, with its parameters in any order,
// even on the path /callbackx, and with the code passed on exactly as sent.
TEST_F(LoginWait, CompletingTargetsAreMatchedRaw) {
    struct Case {
        const char* method;
        const char* target;
        const char* code;
    } cases[] = {
        {"GET", "/callback?code=x=y&state=St4te_-Xq9", "x=y"},
        {"GET", "/callback?code=&state=St4te_-Xq9", ""},
        {"GET", "/callbackx?state=St4te_-Xq9&code=%41+b", "%41+b"},
        {"POST", "/callback?code=p&state=St4te_-Xq9", "p"},
    };
    for (const auto& c : cases) {
        // Removing the log makes opened_url wait for this run's URL, not the line left by the
        // previous case.
        std::filesystem::remove(log_);
        auto fut = start();
        std::uint16_t port = port_of(opened_url());
        auto resp = test::raw_exchange(port, std::string(c.method) + " " + c.target +
                                                 " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
        EXPECT_EQ(resp.body, kLoginOkPage) << c.target;
        auto r = fut.get();
        ASSERT_TRUE(r) << c.target << ": " << r.error();
        EXPECT_EQ(r->code, c.code) << c.target;
    }
}

TEST_F(LoginWait, ASilentConnectionDoesNotHoldTheWait) {
    auto fut = start();
    std::uint16_t port = port_of(opened_url());
    // A connection that sends part of a request line and then stays silent must not stop the
    // server from answering the next one.
    int idle = test::connect_tcp("127.0.0.1", port);
    ASSERT_GE(idle, 0);
    ::send(idle, "GET /callb", 10, MSG_NOSIGNAL);  // never finished
    auto ok = raw_get(port, "/callback?code=k&state=St4te_-Xq9");
    EXPECT_EQ(ok.body, kLoginOkPage);
    auto r = fut.get();
    ::close(idle);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, "k");
}

TEST_F(LoginWait, ListensOnLoopbackAddressOnly) {
    auto fut = start();
    std::uint16_t port = port_of(opened_url());
    // 127.0.0.2 is the same machine but not the address we bound.
    EXPECT_FALSE(raw_get(port, "/callback", "127.0.0.2").connected);
    // The valid callback ends the wait, so the future can be collected.
    raw_get(port, "/callback?code=z&state=St4te_-Xq9");
    EXPECT_TRUE(fut.get());
}

TEST_F(LoginWait, FallsBackToTheNextFreePort) {
    // taken holds its port. second finds a free port and releases it, so the login can bind that
    // port as its fallback.
    HeldPort taken;
    HeldPort second("127.0.0.1", 0);
    std::uint16_t want = second.port();
    second.release();
    opts_.ports = {taken.port(), want};
    auto fut = start();
    std::string url = opened_url();
    EXPECT_EQ(port_of(url), want);
    raw_get(want, "/callback?code=c&state=St4te_-Xq9");
    auto r = fut.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->redirect_uri, "http://127.0.0.1:" + std::to_string(want) + "/callback");
}

TEST_F(LoginWait, NoFreePortOpensNoBrowser) {
    // All three ports are held, so binding fails before any browser starts; the missing log shows
    // the tool never ran.
    HeldPort a, b, c;
    opts_.ports = {a.port(), b.port(), c.port()};
    auto r = start().get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No se pudo abrir el puerto local para el login.");
    EXPECT_FALSE(std::filesystem::exists(log_));
}

TEST_F(LoginWait, BrowserThatCannotStartStopsTheServer) {
    ::setenv("BROWSER", "no-such-browser-here", 1);
    // probe finds a free port and releases it, so the login binds exactly that one. After the
    // browser fails to start, binding the port again shows the server was closed.
    HeldPort probe;
    std::uint16_t port = probe.port();
    probe.release();
    opts_.ports = {port};
    auto r = start().get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No se pudo abrir el navegador.");
    HeldPort again("127.0.0.1", port);  // free again
    EXPECT_EQ(again.port(), port);
}

TEST_F(LoginWait, DeadlineWithoutAValidCallback) {
    // A short deadline keeps the timeout case quick. The refused callback gets the error page but
    // does not end the wait.
    opts_.deadline = 400ms;
    opts_.slice = 50ms;
    auto fut = start();
    std::uint16_t port = port_of(opened_url());
    auto refused = raw_get(port, "/callback?error=access_denied&state=St4te_-Xq9");
    EXPECT_EQ(refused.body, kLoginErrorPage);
    auto r = fut.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No se recibió respuesta de Discord (¿cerraste la ventana?).");
}

// ------------------------------------------------------ the exchange

class Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake service answers every auth POST with whatever status_ and body_ the test set
        // before calling exchange.
        svc_.on("POST", "/api/launcher/auth", [this](const httplib::Request&, httplib::Response& res) {
            res.status = status_;
            res.set_content(body_, "application/json");
        });
        svc_.start();
        settings_.service_base_url = svc_.base_url();
    }
    Result<json::Ordered> exchange() {
        // Sends a fixed code, redirect URI and verifier, so the body the service receives is known
        // in advance.
        return exchange_code(root_.host(), settings_, {"the-code", "http://127.0.0.1:53190/callback"}, "verifier");
    }
    std::optional<std::string> stored() {
        // A failed read and an absent credential both come back as nullopt.
        auto r = root_.creds().read(kCredentialService, kCredentialUser);
        return r ? *r : std::nullopt;
    }

    test::TempRoot root_;
    ServicePeer svc_;
    Settings settings_;
    int status_ = 200;
    std::string body_;
};

// The body must be compact JSON with its keys in sorted order, sent with no Authorization or
// User-Agent header.
TEST_F(Exchange, SendsTheCompactBodyWithoutAuthorization) {
    body_ = R"({"token":"t"})";
    auto r = exchange();
    ASSERT_TRUE(r) << r.error();
    auto reqs = svc_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body,
              R"({"code":"the-code","code_verifier":"verifier","redirect_uri":"http://127.0.0.1:53190/callback"})");
    EXPECT_EQ(reqs[0].get("Content-Type"), "application/json");
    EXPECT_FALSE(reqs[0].has("Authorization"));
    EXPECT_FALSE(reqs[0].has("User-Agent"));
}

TEST_F(Exchange, AnswersAndStorage) {
    // The cases show that any 2xx status is a success. Fields other than token and profile are
    // dropped, and a missing profile becomes null. Object keys come out sorted at every depth, and
    // a repeated key keeps its last value. A non-2xx status becomes an error carrying the body,
    // with invalid UTF-8 replaced. A token that is not a string, or a body that is not an object
    // holding one, is rejected. Only successes store the token, even an empty one.
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> answer;  // compact JSON of the LoginResult
        std::optional<std::string> error;
        std::optional<std::string> stored;
    } cases[] = {
        {200, R"({"token":"t"})", R"({"token":"t","profile":null})", {}, "t"},
        {201, R"({"token":"","extra":1})", R"({"token":"","profile":null})", {}, ""},
        {200, R"({"profile":{"z":1,"a":{"y":[{"d":1,"c":2}],"b":true}},"token":"p"})",
         R"({"token":"p","profile":{"a":{"b":true,"y":[{"c":2,"d":1}]},"z":1}})", {}, "p"},
        {200, R"({"token":"d","profile":{"k":1,"k":2}})", R"({"token":"d","profile":{"k":2}})", {}, "d"},
        {200, R"({"token":"n","profile":null})", R"({"token":"n","profile":null})", {}, "n"},
        {403, "no", {}, "Inicio de sesión rechazado. no", {}},
        {500, "caf\xc3\xa9 \xff", {}, "Inicio de sesión rechazado. café \xef\xbf\xbd", {}},
        {200, R"({"token":123})", {}, "Respuesta inválida", {}},
        {200, R"({"token":null})", {}, "Respuesta inválida", {}},
        {200, R"(["token"])", {}, "Respuesta inválida", {}},
        {200, R"({"profile":{}})", {}, "Respuesta inválida", {}},
    };
    for (const auto& c : cases) {
        // Clearing the store first makes stored() reflect only this case.
        root_.creds().remove(kCredentialService, kCredentialUser);
        status_ = c.status;
        body_ = c.body;
        auto r = exchange();
        if (c.answer) {
            ASSERT_TRUE(r) << c.body << ": " << r.error();
            EXPECT_EQ(json::compact(*r), *c.answer);
        } else {
            ASSERT_FALSE(r) << c.body;
            EXPECT_EQ(r.error(), *c.error);
        }
        EXPECT_EQ(stored(), c.stored) << c.body;
    }
}

// A 2xx body that is not JSON fails with the decoder's text and stores nothing.
TEST_F(Exchange, NonJsonSuccessGivesTheDecoderText) {
    body_ = "<html>hi</html>";
    auto r = exchange();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("error decoding response body")) << r.error();
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(Exchange, UnreachableServiceNamesItsHost) {
    // A port reserved without listening refuses connections. The error must name the host and
    // carry a non-empty reason after it.
    HeldPort closed("127.0.0.1", 0, /*listening=*/false);
    settings_.service_base_url = "http://127.0.0.1:" + std::to_string(closed.port());
    auto r = exchange();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("No se pudo contactar con 127.0.0.1: ")) << r.error();
    EXPECT_GT(r.error().size(), std::string("No se pudo contactar con 127.0.0.1: ").size());
}

TEST_F(Exchange, TooLongTokenIsAnsweredButNotStored) {
    root_.creds().write(kCredentialService, kCredentialUser, "previous");
    std::string big;
    // Each four-byte emoji is one surrogate pair in UTF-16, so 640 of them make 1,280 units. With
    // the extra 'a' the token has 1,281 units: it is returned but leaves the old stored value,
    // while exactly 1,280 units is stored.
    for (int i = 0; i < 640; ++i) big += "\xf0\x9f\x98\x80";  // 1,280 UTF-16 units
    body_ = R"({"token":")" + big + R"(a"})";
    auto r = exchange();
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["token"], big + "a");
    EXPECT_EQ(stored(), "previous");

    body_ = R"({"token":")" + big + R"("})";
    ASSERT_TRUE(exchange());
    EXPECT_EQ(stored(), big);
}

TEST_F(Exchange, StoreFailureDoesNotChangeTheAnswer) {
    // A failing credential store must not turn a good answer into an error.
    root_.creds().set_failure(host::OsError{"store locked", 5});
    body_ = R"({"token":"t","profile":{"x":1}})";
    auto r = exchange();
    ASSERT_TRUE(r);
    EXPECT_EQ(json::compact(*r), R"({"token":"t","profile":{"x":1}})");
}

// --------------------------------------------- the whole sign-in, end to end

// The browser is a real process: it follows the authorization URL to the
// fake Discord, then asks the loopback server for a favicon, a callback
// without code and one with a wrong state before the real redirect.
TEST(DiscordLogin, EndToEndWithAFakeBrowser) {
    test::TempRoot root;
    auto log = root.root() / "browser.log";
    ::setenv("TOLV_BROWSER_LOG", log.c_str(), 1);
    // The script follows the fake authorize URL only as far as its redirect and cuts the callback
    // path off to reach the loopback server. It then makes three requests that must not end the
    // wait, logging status and size, and finally follows the real redirect.
    root.tool("fake-browser", R"(log="$TOLV_BROWSER_LOG"
loc=$(curl -s -o /dev/null -w '%{redirect_url}' "$1") || { echo "authorize failed" >> "$log"; exit 1; }
origin=${loc%%/callback*}
for t in /favicon.ico /callback '/callback?code=zzz&state=wrong'; do
  curl -s -o /dev/null -w "$t %{http_code} %{size_download}\n" "$origin$t" >> "$log"
done
curl -s -o /dev/null -w "final %{http_code}\n" "$loc" >> "$log"
echo done >> "$log")");
    ::setenv("BROWSER", "fake-browser", 1);

    ServicePeer svc;
    std::string challenge, seen_redirect;
    // The fake authorize endpoint records the challenge and redirect URI it was sent and redirects
    // straight back with code C0DE and the same state, as an approving user would.
    svc.on("GET", "/oauth2/authorize", [&](const httplib::Request& req, httplib::Response& res) {
        challenge = req.get_param_value("code_challenge");
        seen_redirect = req.get_param_value("redirect_uri");
        res.status = 302;
        res.set_header("Location", seen_redirect + "?code=C0DE&state=" + req.get_param_value("state"));
    });
    svc.on("POST", "/api/launcher/auth", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"token":"tok-1","profile":{"whitelisted":true,"name":"Ana"}})", "application/json");
    });
    svc.start();

    Settings s;
    s.service_base_url = svc.base_url();
    s.discord_authorize_url = svc.base_url() + "/oauth2/authorize";
    s.discord_client_id = "42";
    LoginOptions opts;
    HeldPort taken;
    // The first port is held, so the login must fall back to 0 and a system-chosen port; the later
    // check on seen_redirect confirms the held port was not used.
    opts.ports = {taken.port(), 0};
    auto r = discord_login(root.host(), s, opts);
    ::unsetenv("BROWSER");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json::compact(*r), R"({"token":"tok-1","profile":{"name":"Ana","whitelisted":true}})");
    EXPECT_EQ(get_saved_token(root.host()), "tok-1");

    // The browser process may still be writing after the login returns, so the test waits for its
    // final line.
    std::string browser = test::wait_for_file(log, [](const std::string& t) { return t.ends_with("done\n"); });
    EXPECT_EQ(browser, "/favicon.ico 404 0\n/callback 200 " + std::to_string(kLoginErrorPage.size()) +
                           "\n/callback?code=zzz&state=wrong 200 " + std::to_string(kLoginErrorPage.size()) +
                           "\nfinal 200\ndone\n");

    auto reqs = svc.requests();
    // Two requests reach the service: the authorize GET from the browser and the exchange POST.
    ASSERT_EQ(reqs.size(), 2u);
    auto body = nlohmann::json::parse(reqs[1].body);
    std::string verifier = body["code_verifier"];
    EXPECT_EQ(body["code"], "C0DE");
    EXPECT_EQ(body["redirect_uri"], seen_redirect);
    EXPECT_NE(seen_redirect, "http://127.0.0.1:" + std::to_string(taken.port()) + "/callback");
    // The verifier sent in the exchange must be the one whose challenge went out in the
    // authorization URL.
    EXPECT_EQ(base64::encode_url(sha256_digest(verifier)), challenge);
    EXPECT_EQ(reqs[1].body, json::compact(json::Ordered{
                                {"code", "C0DE"}, {"code_verifier", verifier}, {"redirect_uri", seen_redirect}}));
}

TEST(DiscordLogin, WaitErrorsComeFromTheRunner) {
    test::TempRoot root;
    Settings s;
    bool ran = false;
    // The last argument replaces the loopback wait, and its error must come back from
    // discord_login unchanged.
    auto r = discord_login(root.host(), s, {}, [&](const auto&) -> Result<CallbackResult> {
        ran = true;
        return fail("blocking task failed: boom");
    });
    EXPECT_TRUE(ran);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "blocking task failed: boom");
}

}  // namespace
}  // namespace tolv::auth
