// Downloads against a real HTTP server on loopback: progress in order,
// unknown length, refused status, and a broken transfer that leaves no
// file under the final name.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/loopback_server.hpp"
#include "shell/core/download.hpp"

namespace fs = std::filesystem;
using namespace tolv::shell;

namespace {

// Builds n bytes that vary with position and include values outside printable text, so a
// byte-for-byte comparison of the saved file catches lost, repeated or misplaced chunks and any
// text-mode translation.
std::string pattern_bytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
    return s;
}


// Reads the whole file in binary mode; a missing file gives an empty string rather than an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct TempDir {
    fs::path path;
    TempDir() {
        // The process id and the shared counter keep directories apart across test binaries
        // running at once and across several TempDir objects in one process.
        path = fs::temp_directory_path() / ("tolv-dl-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        // Clears anything left by an earlier run that got the same process id and counter.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    // Counts only direct entries, which is how the tests check that no staging or partial file is
    // left beside the target.
    std::size_t entries() const { return std::distance(fs::directory_iterator(path), fs::directory_iterator()); }
    static inline int n = 0;
};

}  // namespace

TEST(Download, KnownLengthReportsEveryChunkInOrder) {
    tolv::test::LoopbackServer s;
    // Three MiB plus 17 bytes, so the transfer cannot arrive as a single chunk and the last chunk
    // is a short one.
    const std::string body = pattern_bytes(3 * 1024 * 1024 + 17);
    s.svr().Get("/FiveM.exe", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/octet-stream");
    });
    TempDir dir;
    std::vector<DownloadProgress> seen;
    int starts = 0;
    DownloadHooks hooks;
    // The start hook must fire exactly once, before any chunk, carrying the announced length.
    hooks.on_start = [&](const DownloadStart& st) {
        ++starts;
        EXPECT_TRUE(st.has_length);
        EXPECT_EQ(st.total, body.size());
        EXPECT_TRUE(seen.empty());
    };
    hooks.on_chunk = [&](const DownloadProgress& p) { seen.push_back(p); };
    auto r = download_to_file(s.url("/FiveM.exe"), dir.path / "FiveM.exe", {}, hooks);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(slurp(dir.path / "FiveM.exe"), body);
    ASSERT_GT(seen.size(), 1u);
    std::uint64_t sum = 0;
    // Each report's received must equal the sum so far; with chunks of 16384 and 8000 bytes,
    // received reads 16384 then 24384, so a reordered or skipped report fails here.
    for (const auto& p : seen) {
        sum += p.chunk;
        EXPECT_GT(p.chunk, 0u);
        EXPECT_EQ(p.received, sum);  // running total, in order
        EXPECT_EQ(p.total, body.size());
    }
    EXPECT_EQ(sum, body.size());
    // Only the final file may remain, so any temporary file used during the transfer must be
    // renamed or removed on success.
    EXPECT_EQ(dir.entries(), 1u);  // no temporary file left beside it
}

TEST(Download, UnknownLengthReportsTotalZero) {
    tolv::test::LoopbackServer s;
    const std::string body = pattern_bytes(200 * 1024);
    s.svr().Get("/stream", [&](const httplib::Request&, httplib::Response& res) {
        // A chunked response carries no Content-Length, so the downloader cannot know the size in
        // advance.
        res.set_chunked_content_provider("application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            // Sends 16 KiB pieces: 200 KiB gives twelve full pieces and a final 8 KiB one, after
            // which done() ends the stream.
            std::size_t n = std::min<std::size_t>(16 * 1024, body.size() - offset);
            return sink.write(body.data() + offset, n);
        });
    });
    TempDir dir;
    std::uint64_t last_received = 0;
    bool any = false;
    DownloadHooks hooks;
    hooks.on_start = [&](const DownloadStart& st) { EXPECT_FALSE(st.has_length); };
    hooks.on_chunk = [&](const DownloadProgress& p) {
        any = true;
        // A total of zero stands for unknown length in every progress report, while received still
        // climbs to the full size.
        EXPECT_EQ(p.total, 0u);
        last_received = p.received;
    };
    ASSERT_TRUE(download_to_file(s.url("/stream"), dir.path / "out.bin", {}, hooks).has_value());
    EXPECT_TRUE(any);
    EXPECT_EQ(last_received, body.size());
    EXPECT_EQ(slurp(dir.path / "out.bin"), body);
}

TEST(Download, RefusedStatusFailsAndWritesNothing) {
    tolv::test::LoopbackServer s;
    // One client error and one server error, each with a body, to show that the body of a refused
    // response is never saved.
    s.svr().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("not here", "text/plain");
    });
    s.svr().Get("/boom", [](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
        res.set_content("busy", "text/plain");
    });
    TempDir dir;
    int chunks = 0;
    DownloadHooks hooks;
    // The same hooks serve both requests, so chunks counts reports from either.
    hooks.on_chunk = [&](const DownloadProgress&) { ++chunks; };
    auto r = download_to_file(s.url("/gone"), dir.path / "FiveM.exe", {}, hooks);
    ASSERT_FALSE(r.has_value());
    // The message joins the numeric status with its standard reason phrase.
    EXPECT_EQ(r.error(), "Download request failed with status: 404 Not Found");
    auto r2 = download_to_file(s.url("/boom"), dir.path / "FiveM.exe", {}, hooks);
    ASSERT_FALSE(r2.has_value());
    EXPECT_EQ(r2.error(), "Download request failed with status: 503 Service Unavailable");
    EXPECT_EQ(chunks, 0);
    // No file at all is created for a refused status, not even an empty one.
    EXPECT_EQ(dir.entries(), 0u);
}

TEST(Download, InterruptedTransferLeavesNoFinalFile) {
    tolv::test::LoopbackServer s;
    const std::string body = pattern_bytes(1024 * 1024);
    s.svr().Get("/cut", [&](const httplib::Request&, httplib::Response& res) {
        // Announces the whole length, then drops the connection halfway.
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // Writes 64 KiB per call, so the 1 MiB body stops after eight
                                     // writes at offset 512 KiB; returning false makes the server
                                     // drop the connection short of the announced length.
                                     if (offset >= body.size() / 2) return false;
                                     return sink.write(body.data() + offset, 64 * 1024);
                                 });
    });
    TempDir dir;
    // An older complete file of the same name stays untouched.
    std::ofstream(dir.path / "FiveM.exe", std::ios::binary) << "previous";
    // Empty hooks are passed, so the downloader must work with no callbacks set.
    auto r = download_to_file(s.url("/cut"), dir.path / "FiveM.exe", {}, {});
    ASSERT_FALSE(r.has_value());
    // A failed transfer must not overwrite an existing file of the target name.
    EXPECT_EQ(slurp(dir.path / "FiveM.exe"), "previous");
    EXPECT_EQ(dir.entries(), 1u);

    fs::remove(dir.path / "FiveM.exe");
    // Without an earlier file, the failed transfer must leave nothing behind, not even a partial
    // file.
    ASSERT_FALSE(download_to_file(s.url("/cut"), dir.path / "FiveM.exe", {}, {}).has_value());
    EXPECT_EQ(dir.entries(), 0u);
}

TEST(Download, UnreachableServerAndUnwritableTarget) {
    int port;
    {
        tolv::test::LoopbackServer s;  // a port that was just free again
        port = std::stoi(s.url("").substr(17));
    }
    TempDir dir;
    auto r = download_to_file("http://127.0.0.1:" + std::to_string(port) + "/x", dir.path / "x", {}, {});
    EXPECT_FALSE(r.has_value());
    tolv::test::LoopbackServer s;
    s.svr().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
    // The parent folder does not exist, so opening the target fails and the error must carry the
    // system's code in the "(os error N)" form.
    auto w = download_to_file(s.url("/x"), dir.path / "missing-folder" / "x", {}, {});
    ASSERT_FALSE(w.has_value());
    EXPECT_NE(w.error().find("(os error "), std::string::npos) << w.error();
}

TEST(Download, RedirectsNeverLeaveHttps) {
    struct Case {
        const char* url;
        const char* protocols;
    };
    for (const Case& c : {Case{"https://runtime.example/client/FiveM.exe", "https"},
                          Case{"HTTPS://runtime.example/client/FiveM.exe", "https"},
                          Case{"http://127.0.0.1:8787/client/FiveM.exe", "http,https"},
                          Case{"http", "http,https"}}) {
        // Targets starting with https, in any letter case, may only be redirected to https;
        // anything else, even a bare word, allows both http and https.
        EXPECT_EQ(redirect_protocols(c.url), c.protocols) << c.url;
    }
}
