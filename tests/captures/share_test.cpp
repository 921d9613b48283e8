// Sharing a capture with the community service on loopback.
#include <gtest/gtest.h>
#include "util/base64.hpp"

#include <cerrno>

#include "auth/crypto.hpp"
#include "auth/peers.hpp"
#include "auth/session.hpp"
#include "captures/share.hpp"
#include "support/temp_root.hpp"

namespace tolv::captures {
namespace {

// Capture path with a space; only its last component travels as the filename.
constexpr const char* kShot = "C:\\Users\\player\\Pictures\\Screenshots\\shot 1.png";
constexpr const char* kTooLarge = "La imagen es demasiado grande para compartir (máx. 9 MB).";

// A loopback service answers every share POST with status_, and settings point at it, so tests set
// status_ to choose the answer.
class Share : public ::testing::Test {
protected:
    void SetUp() override {
        svc_.on("POST", "/api/launcher/share", [this](const httplib::Request&, httplib::Response& res) {
            res.status = status_;
        });
        svc_.start();
        settings_.service_base_url = svc_.base_url();
    }
    // The whole command: body on this thread, then the post.
    Result<void> share(std::string_view path, const std::optional<std::string>& caption, std::string token = "tok") {
        auto body = build_share_body(root_.host(), path, caption);
        if (!body) return fail(body.error());
        return post_share(settings_, token, *body);
    }

    test::TempRoot root_;
    test::ServicePeer svc_;
    Settings settings_;
    int status_ = 200;
};

TEST_F(Share, BodyIsCompactInMemberOrderWithJsonEscapes) {
    std::string png("\x89PNG\r\n\x1a\n\x00\x01\xff", 11);
    root_.write(kShot, png);
    // Quotes and the newline in the caption are escaped, while the UTF-8 "é" passes through
    // unchanged. The binary image bytes travel only as base64.
    ASSERT_TRUE(share(kShot, "di \"hola\"\nya \xc3\xa9"));
    auto reqs = svc_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, "{\"caption\":\"di \\\"hola\\\"\\nya \xc3\xa9\",\"filename\":\"shot 1.png\",\"image_b64\":\"" +
                                base64::encode(png) + "\"}");
    // The token travels in a Bearer Authorization header.
    EXPECT_EQ(reqs[0].get("Authorization"), "Bearer tok");
    EXPECT_EQ(reqs[0].get("Content-Type"), "application/json");
}

TEST_F(Share, NullCaptionAndEmptyFile) {
    root_.write("C:\\p\\empty.jpg", "");
    ASSERT_TRUE(share("C:\\p\\empty.jpg", std::nullopt));
    auto reqs = svc_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // A null caption becomes an empty string, and an empty file becomes an empty base64 field.
    EXPECT_EQ(reqs[0].body, R"({"caption":"","filename":"empty.jpg","image_b64":""})");
}

TEST_F(Share, SizeLimitIsInclusive) {
    root_.write("C:\\p\\exact.png", std::string(kMaxShareBytes, 'A'));
    root_.write("C:\\p\\over.png", std::string(kMaxShareBytes + 1, 'A'));
    // A file of exactly kMaxShareBytes is sent. One byte more fails with kTooLarge before any
    // request.
    ASSERT_TRUE(share("C:\\p\\exact.png", std::nullopt));
    auto over = share("C:\\p\\over.png", std::nullopt);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), kTooLarge);
    auto reqs = svc_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The body length is the empty-image body plus 4 base64 characters for each 3 bytes.
    EXPECT_EQ(reqs[0].body.size(), std::string(R"({"caption":"","filename":"exact.png","image_b64":""})").size() +
                                       kMaxShareBytes / 3 * 4);
}

TEST_F(Share, UnreadableFilesGiveTheSystemText) {
    root_.mkdir("C:\\p\\folder.png");
    root_.write("C:\\p\\locked.png", "x");
    root_.host().inject_failure(host::FsOp::Read, "C:\\p\\locked.png", EACCES);
    struct Case {
        const char* path;
        const char* suffix;
    } cases[] = {{"C:\\p\\missing.png", "(os error 2)"},
                 {"C:\\p\\folder.png", "(os error 21)"},
                 {"C:\\p\\locked.png", "(os error 13)"}};
    // Each failure ends with its errno: 2 for missing, 21 for a folder, 13 for a denied read. No
    // request is sent.
    for (const auto& c : cases) {
        auto r = share(c.path, std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().ends_with(c.suffix)) << c.path << ": " << r.error();
    }
    EXPECT_TRUE(svc_.requests().empty());
}

TEST_F(Share, StatusTexts) {
    root_.write(kShot, "img");
    struct Case {
        int status;
        std::optional<std::string> error;
    } cases[] = {
        {200, {}},
        {204, {}},
        {201, "No se pudo compartir (error 201). Inténtalo más tarde."},
        {202, "No se pudo compartir (error 202). Inténtalo más tarde."},
        {206, "No se pudo compartir (error 206). Inténtalo más tarde."},
        {401, "Tu sesión caducó. Cierra sesión y vuelve a entrar."},
        {403, "No se pudo compartir (error 403). Inténtalo más tarde."},
        {500, "No se pudo compartir (error 500). Inténtalo más tarde."},
        {501, "Compartir a Discord aún no está activado por el equipo. Vuelve pronto."},
    };
    // Only 200 and 204 succeed. Other 2xx codes fail like 403 and 500, with the code in the text;
    // 401 asks to sign in again, and 501 says the feature is not on yet.
    for (const auto& c : cases) {
        status_ = c.status;
        auto r = share(kShot, std::nullopt);
        EXPECT_EQ(static_cast<bool>(r), !c.error) << c.status;
        if (c.error && !r) {
            EXPECT_EQ(r.error(), *c.error);
        }
    }
}

TEST_F(Share, ExpiredSessionKeepsTheToken) {
    ASSERT_TRUE(auth::store_session_token(root_.host(), "tok"));
    root_.write(kShot, "img");
    status_ = 401;
    ASSERT_FALSE(share(kShot, std::nullopt));
    // A 401 answer leaves the saved token in place.
    EXPECT_EQ(auth::get_saved_token(root_.host()), "tok");
}

TEST_F(Share, TransportFailureIsTheBareClientText) {
    // A port that is held but not listening makes the connection fail. The error is then the HTTP
    // client's own text, not a "No se pudo" message.
    test::HeldPort closed("127.0.0.1", 0, /*listening=*/false);
    settings_.service_base_url = "http://127.0.0.1:" + std::to_string(closed.port());
    auto r = post_share(settings_, "tok", "{}");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_FALSE(r.error().starts_with("No se pudo"));

    settings_.service_base_url = svc_.base_url();
    // A token holding CR LF is refused, and no request reaches the service.
    EXPECT_FALSE(post_share(settings_, "tok\r\nX-Other: 1", "{}"));
    EXPECT_TRUE(svc_.requests().empty());
}

}  // namespace
}  // namespace tolv::captures
