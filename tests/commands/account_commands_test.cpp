// The account rows of the command table, through the real dispatcher: their
// arguments, their answers and the fallbacks of their blocking parts. The
// credential store is the in-memory one of the test machine.
#include <gtest/gtest.h>
#include "util/base64.hpp"

#include <stdexcept>

#include "auth/crypto.hpp"
#include "auth/peers.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatch_support.hpp"
#include "commands/forwarding_host.hpp"
#include "support/temp_root.hpp"

namespace tolv::commands {
namespace {

using nlohmann::json;
using test::call;

// Each test gets a fresh fixture. SetUp registers two routes on a local service peer and points
// the settings' service base URL at it, so the profile and share rows reach that peer rather than
// a remote server.
class AccountCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // This route accepts only the exact header "Bearer tok". Any other token, such as "old" in
        // RefreshProfileRow, gets a 401 with no body.
        svc_.on("GET", "/api/launcher/me", [](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Authorization") != "Bearer tok") {
                res.status = 401;
                return;
            }
            res.set_content(R"({"profile":{"name":"Ana","roles":[]}})", "application/json");
        });
        // The route answers with whatever share_status_ holds when the request arrives, so a test
        // can set it to 401 partway through to reach the expired-session answer.
        svc_.on("POST", "/api/launcher/share", [this](const httplib::Request&, httplib::Response& res) {
            res.status = share_status_;
        });
        svc_.start();
        settings_.service_base_url = svc_.base_url();
    }
    // Replaces any earlier context and dispatcher over the given host. Both are kept as members so
    // the returned reference stays valid for the rest of the test.
    Dispatcher& dispatcher(host::Host& h) {
        ctx_ = make_app_context(h, settings_);
        d_ = std::make_unique<Dispatcher>(*ctx_);
        return *d_;
    }
    Dispatcher& dispatcher() { return dispatcher(root_.host()); }

    tolv::test::TempRoot root_;
    tolv::test::ServicePeer svc_;
    Settings settings_;
    int share_status_ = 200;
    std::unique_ptr<AppContext> ctx_;
    std::unique_ptr<Dispatcher> d_;
};

// logout ignores unexpected arguments and clears the stored session. A second logout with nothing
// stored still answers null rather than an error.
TEST_F(AccountCommands, SessionTokenRows) {
    auto& d = dispatcher();
    EXPECT_EQ(*call(d, "get_saved_token").value, nullptr);
    // The token is written straight into the credential store, which shows that get_saved_token
    // reads the store and not some dispatcher state.
    ASSERT_TRUE(root_.creds().write("com.tolvaniquerp.launcher", "session", "tok"));
    EXPECT_EQ(*call(d, "get_saved_token").value, "tok");
    EXPECT_EQ(*call(d, "logout", json{{"unexpected", 1}}).value, nullptr);
    EXPECT_EQ(*call(d, "get_saved_token").value, nullptr);
    EXPECT_EQ(*call(d, "logout").value, nullptr);
}

TEST_F(AccountCommands, RefreshProfileRow) {
    auto& d = dispatcher();
    auto ok = call(d, "refresh_profile", json{{"token", "tok"}});
    ASSERT_TRUE(ok.value) << ok.value.error();
    EXPECT_EQ(ok.value->dump(), R"({"name":"Ana","roles":[]})");
    // The route refuses "old" with a 401, and the row turns that into its fixed expired-session
    // text.
    EXPECT_EQ(call(d, "refresh_profile", json{{"token", "old"}}).value.error(), "sesión caducada");
    auto missing = call(d, "refresh_profile");
    ASSERT_FALSE(missing.value);
    // When the argument is missing, the error names the key in backticks.
    EXPECT_NE(missing.value.error().find("`token`"), std::string::npos) << missing.value.error();
}

TEST_F(AccountCommands, ListCapturesRow) {
    root_.write("C:\\Users\\player\\Videos\\Captures\\g.png", "x");
    auto r = call(dispatcher(), "list_captures");
    ASSERT_TRUE(r.value);
    ASSERT_EQ(r.value->size(), 1u);
    EXPECT_EQ((*r.value)[0]["path"], "C:\\Users\\player\\Videos\\Captures\\g.png");
    // The test pins "path" as the first key of each capture record, as the page receives it.
    EXPECT_EQ((*r.value)[0].begin().key(), "path");
}

// A machine whose folder listing fails abnormally.
class ThrowingListHost final : public test::ForwardingHost {
public:
    using ForwardingHost::ForwardingHost;
    // Each of the three read entry points throws instead of returning an error result. This lets
    // the tests see how the rows handle an exception raised from their blocking work.
    host::HResult<std::vector<host::DirEntry>> list_dir(std::string_view) override {
        throw std::runtime_error("listing exploded");
    }
    host::HResult<std::string> read_file(std::string_view) override { throw std::runtime_error("read exploded"); }
    host::HResult<std::unique_ptr<host::ReadFile>> open_read(std::string_view) override {
        throw std::runtime_error("open exploded");
    }
};

// Only list_captures falls back quietly, to an empty array. read_snapmatic and share_capture pass
// the exception's text through as their error, and share_capture fails before any request reaches
// the service.
TEST_F(AccountCommands, BlockingFailuresAnswerTheFallbacks) {
    root_.write("C:\\Users\\player\\Videos\\Captures\\g.png", "x");
    ThrowingListHost bad(root_.host());
    auto& d = dispatcher(bad);
    auto list = call(d, "list_captures");
    ASSERT_TRUE(list.value);
    EXPECT_EQ(*list.value, Json::array());
    for (auto [name, args] : {std::pair{"read_snapmatic", json{{"path", "C:\\x"}}},
                              std::pair{"share_capture", json{{"token", "t"}, {"path", "C:\\x"}}}}) {
        auto r = call(d, name, args);
        ASSERT_FALSE(r.value) << name;
        EXPECT_NE(r.value.error().find("exploded"), std::string::npos) << r.value.error();
    }
    EXPECT_TRUE(svc_.requests().empty());
}

TEST_F(AccountCommands, ReadSnapmaticRow) {
    // The answer is a data URL of the bytes that follow the four-byte "PRDR" prefix. A file
    // holding only that prefix fails with the header error.
    root_.write("C:\\snap\\PGTA5", "PRDR\xff\xd8jpeg\xff\xd9");
    auto& d = dispatcher();
    auto ok = call(d, "read_snapmatic", json{{"path", "C:\\snap\\PGTA5"}});
    ASSERT_TRUE(ok.value);
    EXPECT_EQ(*ok.value, "data:image/jpeg;base64," + base64::encode("\xff\xd8jpeg\xff\xd9"));
    root_.write("C:\\snap\\bad", "PRDR");
    EXPECT_EQ(call(d, "read_snapmatic", json{{"path", "C:\\snap\\bad"}}).value.error(), "sin cabecera JPEG");
    // A non-string path fails in argument reading, and the error names the key.
    auto wrong = call(d, "read_snapmatic", json{{"path", 5}});
    ASSERT_FALSE(wrong.value);
    EXPECT_NE(wrong.value.error().find("`path`"), std::string::npos);
}

TEST_F(AccountCommands, ShareCaptureRow) {
    root_.write("C:\\p\\s.png", "img");
    ASSERT_TRUE(root_.creds().write("com.tolvaniquerp.launcher", "session", "tok"));
    auto& d = dispatcher();
    // An absent caption and a null caption give the same body, with an empty caption. The body's
    // keys come out sorted, and image_b64 carries the file's encoded bytes.
    for (json args : {json{{"token", "tok"}, {"path", "C:\\p\\s.png"}},
                      json{{"token", "tok"}, {"path", "C:\\p\\s.png"}, {"caption", nullptr}},
                      json{{"token", "tok"}, {"path", "C:\\p\\s.png"}, {"caption", "hola"}}}) {
        auto r = call(d, "share_capture", args);
        ASSERT_TRUE(r.value) << r.value.error();
        EXPECT_EQ(*r.value, nullptr);
    }
    auto reqs = svc_.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].body, R"({"caption":"","filename":"s.png","image_b64":"aW1n"})");
    EXPECT_EQ(reqs[1].body, reqs[0].body);
    EXPECT_EQ(reqs[2].body, R"({"caption":"hola","filename":"s.png","image_b64":"aW1n"})");

    // A 401 from the share route gives the expired-session text but leaves the saved token where
    // it was.
    share_status_ = 401;
    auto expired = call(d, "share_capture", json{{"token", "tok"}, {"path", "C:\\p\\s.png"}});
    EXPECT_EQ(expired.value.error(), "Tu sesión caducó. Cierra sesión y vuelve a entrar.");
    EXPECT_EQ(*call(d, "get_saved_token").value, "tok");

    // caption may be absent or null, but a present number fails argument reading.
    auto bad_caption = call(d, "share_capture", json{{"token", "tok"}, {"path", "C:\\p\\s.png"}, {"caption", 3}});
    ASSERT_FALSE(bad_caption.value);
    EXPECT_NE(bad_caption.value.error().find("`caption`"), std::string::npos);
}

}  // namespace
}  // namespace tolv::commands
