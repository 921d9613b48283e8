// Session token in the credential store and the profile refresh, with the
// rules every native request to the service keeps.
#include <gtest/gtest.h>

#include "auth/http.hpp"
#include "auth/peers.hpp"
#include "auth/session.hpp"
#include "support/temp_root.hpp"

namespace tolv::auth {
namespace {

using test::RawPeer;
using test::ServicePeer;

// A second store replaces the first, and logout on an already empty store is expected to succeed
// quietly.
TEST(SessionToken, RoundTripAndLogoutTwice) {
    test::TempRoot root;
    EXPECT_EQ(get_saved_token(root.host()), nullptr);
    ASSERT_TRUE(store_session_token(root.host(), "first"));
    ASSERT_TRUE(store_session_token(root.host(), "second"));
    EXPECT_EQ(get_saved_token(root.host()), "second");
    // The entry is the one the platform stores expect.
    auto raw = root.creds().read("com.tolvaniquerp.launcher", "session");
    ASSERT_TRUE(raw && *raw);
    EXPECT_EQ(**raw, "second");

    logout(root.host());
    EXPECT_EQ(get_saved_token(root.host()), nullptr);
    logout(root.host());  // nothing there: still quiet
    EXPECT_EQ(get_saved_token(root.host()), nullptr);
}

// Once the credential store reports a failure, reads are expected to give no token rather than an
// error, and logout is expected to return normally.
TEST(SessionToken, UnreadableStoreIsNull) {
    test::TempRoot root;
    ASSERT_TRUE(store_session_token(root.host(), "t"));
    root.creds().set_failure(host::OsError{"locked", 1});
    EXPECT_EQ(get_saved_token(root.host()), nullptr);
    logout(root.host());
}

// The limit is 1280 UTF-16 units, not bytes. bmp is 1280 one-byte characters, and adding "y" makes
// 1281 units. astral is 640 four-byte sequences: 2560 bytes but 1280 units, so it is accepted.
// Adding one two-byte sequence gives 1281 units and is refused.
TEST(SessionToken, LengthLimitCountsUtf16Units) {
    test::TempRoot root;
    ASSERT_TRUE(store_session_token(root.host(), "old"));
    std::string bmp(1280, 'x');
    std::string astral;
    for (int i = 0; i < 640; ++i) astral += "\xf0\x9f\x8e\xae";  // two units each
    struct Case {
        std::string token;
        bool stored;
    } cases[] = {{bmp, true}, {bmp + "y", false}, {astral, true}, {astral + "\xc3\xa9", false}};
    for (const auto& c : cases) {
        // Resetting to "old" before each case shows that a refused token leaves the previous entry
        // untouched.
        ASSERT_TRUE(store_session_token(root.host(), "old"));
        auto r = store_session_token(root.host(), c.token);
        EXPECT_EQ(static_cast<bool>(r), c.stored) << c.token.size();
        EXPECT_EQ(get_saved_token(root.host()), c.stored ? c.token : "old");
    }
}

class Refresh : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler reads status_ and body_ when each request arrives, so a test sets them
        // before each call to refresh_profile.
        svc_.on("GET", "/api/launcher/me", [this](const httplib::Request&, httplib::Response& res) {
            res.status = status_;
            res.set_content(body_, "application/json");
        });
        svc_.start();
        settings_.service_base_url = svc_.base_url();
    }
    test::TempRoot root_;
    ServicePeer svc_;
    Settings settings_;
    int status_ = 200;
    std::string body_;
};

// Expected results: 200 and 203 yield the profile value. A body without an object "profile"
// member, including an array or a bare number, yields JSON null. 401, 403, 302 without Location
// and 500 all give the same expired-session text.
TEST_F(Refresh, StatusAndBodyMapping) {
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> answer;
        std::optional<std::string> error;
    } cases[] = {
        {200, R"({"profile":{"b":1,"a":{"d":2,"c":3}},"other":0})", R"({"a":{"c":3,"d":2},"b":1})", {}},
        {203, R"({"profile":"x"})", R"("x")", {}},
        {200, R"({"profile":null})", "null", {}},
        {200, R"({"name":"no profile"})", "null", {}},
        {200, R"([{"profile":1}])", "null", {}},
        {200, R"(7)", "null", {}},
        {401, R"({"profile":{}})", {}, "sesión caducada"},
        {403, "", {}, "sesión caducada"},
        {302, "", {}, "sesión caducada"},
        {500, "oops", {}, "sesión caducada"},
    };
    for (const auto& c : cases) {
        status_ = c.status;
        body_ = c.body;
        auto r = refresh_profile(settings_, "tok");
        if (c.answer) {
            ASSERT_TRUE(r) << c.status << " " << c.body << ": " << r.error();
            // The expected text shows sorted keys at every level: {"b":1,"a":{"d":2,"c":3}}
            // compacts to {"a":{"c":3,"d":2},"b":1}.
            EXPECT_EQ(json::compact(*r), *c.answer);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error) << c.status;
        }
    }
    // This covers the failing statuses too: each request still carried the bearer header.
    for (const auto& req : svc_.requests()) EXPECT_EQ(req.get("Authorization"), "Bearer tok");
}

// The status stays 200, so non-JSON content must be reported as a decode error, unlike JSON that
// merely lacks a profile.
TEST_F(Refresh, HtmlBodyGivesTheDecoderText) {
    body_ = "<!doctype html><p>maintenance</p>";
    auto r = refresh_profile(settings_, "tok");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("error decoding response body")) << r.error();
}

// refresh_profile is given no host, and a 401 is expected to leave the stored token in place.
TEST_F(Refresh, ExpiredSessionKeepsTheStoredToken) {
    ASSERT_TRUE(store_session_token(root_.host(), "tok"));
    status_ = 401;
    EXPECT_EQ(refresh_profile(settings_, "tok").error(), "sesión caducada");
    EXPECT_EQ(get_saved_token(root_.host()), "tok");
}

TEST(Requests, BearerHeaderIsExactEvenForAnEmptyToken) {
    for (std::string token : {"", "abc.DEF-123_~+/="}) {
        // Content-Length 16 matches the body {"profile":null}: the braces, the quoted key, the
        // colon and null add up to 16 bytes. A new peer is made each pass because a RawPeer serves
        // one exchange.
        RawPeer peer("HTTP/1.1 200 OK\r\nContent-Length: 16\r\nConnection: close\r\n\r\n{\"profile\":null}");
        Settings s;
        s.service_base_url = peer.base_url();
        auto r = refresh_profile(s, token);
        ASSERT_TRUE(r) << r.error();
        std::string head = peer.head();
        EXPECT_TRUE(head.starts_with("GET /api/launcher/me HTTP/1.1\r\n")) << head;
        // For the empty token the line must read exactly "Authorization: Bearer " with its
        // trailing space.
        EXPECT_NE(head.find("\r\nAuthorization: Bearer " + token + "\r\n"), std::string::npos) << head;
        EXPECT_EQ(head.find("User-Agent"), std::string::npos) << head;
    }
}

TEST(Requests, TokenThatWouldSplitTheHeaderIsRefusedUnsent) {
    ServicePeer svc;
    svc.on("GET", "/api/launcher/me", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
    });
    svc.start();
    Settings s;
    s.service_base_url = svc.base_url();
    // The length argument is needed for the NUL case; a plain literal would stop at the NUL byte.
    for (std::string token : {std::string("a\r\nX-Evil: 1"), std::string("a\nb"), std::string("a\rb"),
                              std::string("a\0b", 3)}) {
        auto r = refresh_profile(s, token);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().find(token), std::string::npos) << "the token must not show in the error";
    }
    // An empty record shows the bad tokens were refused before any connection reached the service.
    EXPECT_TRUE(svc.requests().empty());
}

TEST(Requests, AuthorizationStaysWithTheFirstHostOnRedirects) {
    ServicePeer other("127.0.0.2");
    other.on("GET", "/landing", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"profile":"elsewhere"})", "application/json");
    });
    other.start();
    ServicePeer svc;
    svc.on("GET", "/api/launcher/me", [&](const httplib::Request& req, httplib::Response& res) {
        res.status = 302;
        // The "away" query sends the redirect to another loopback address; without it, a relative
        // Location stays on the same host.
        res.set_header("Location", req.has_param("away") ? other.base_url() + "/landing" : "/api/launcher/me2");
    });
    svc.on("GET", "/api/launcher/me2", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"profile":"same"})", "application/json");
    });
    svc.start();

    Settings s;
    s.service_base_url = svc.base_url();
    auto same = refresh_profile(s, "tok");
    ASSERT_TRUE(same) << same.error();
    EXPECT_EQ(*same, "same");
    auto reqs = svc.requests();
    // One request for the original path and one for /api/launcher/me2; the second, on the same
    // host, must still carry the token.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].get("Authorization"), "Bearer tok");

    // Same host name, other port.
    ServicePeer port_hop;
    port_hop.on("GET", "/landing", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"profile":"hop"})", "application/json");
    });
    port_hop.start();
    ServicePeer redirector;
    redirector.on("GET", "/api/launcher/me", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 307;
        res.set_header("Location", port_hop.base_url() + "/landing");
    });
    redirector.start();

    struct Case {
        std::string base;
        std::string path_suffix;
        ServicePeer* target;
        const char* profile;
    } cases[] = {{svc.base_url(), "?away=1", &other, "elsewhere"}, {redirector.base_url(), "", &port_hop, "hop"}};
    for (const auto& c : cases) {
        HttpRequest req;
        req.url = c.base + "/api/launcher/me" + c.path_suffix;
        req.bearer = "tok";
        req.timeout = std::chrono::seconds(15);
        // http_send is called directly so the URL can carry the query string that picks the
        // cross-host redirect.
        auto r = http_send(req);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(nlohmann::json::parse(r->body)["profile"], c.profile);
        auto got = c.target->requests();
        ASSERT_FALSE(got.empty());
        // The last request the redirect target received must lack Authorization, whether the host
        // address or only the port changed.
        EXPECT_FALSE(got.back().has("Authorization")) << c.target->base_url();
    }
}

TEST(Requests, OnlyHttpAndHttps) {
    ServicePeer svc;
    svc.on("GET", "/api/launcher/me", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("Location", "file:///etc/hostname");
    });
    svc.start();
    Settings s;
    s.service_base_url = svc.base_url();
    auto redirected = refresh_profile(s, "tok");
    ASSERT_FALSE(redirected);
    // A redirect to a file URL must fail with its own error, not the expired-session text.
    EXPECT_NE(redirected.error(), "sesión caducada");

    s.service_base_url = "file:///etc";
    auto direct = refresh_profile(s, "tok");
    ASSERT_FALSE(direct);
    // A file base URL must be refused with an error that names the scheme.
    EXPECT_NE(direct.error().find("file"), std::string::npos) << direct.error();
}

}  // namespace
}  // namespace tolv::auth
