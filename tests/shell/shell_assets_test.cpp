// The embedded page table: what the build compressed comes back byte for
// byte, and the app scheme's path and type rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/assets.hpp"
#include "shell/icon.hpp"

namespace tolv::shell {
// Declared here so the test can reach the table built from the fixture page folder.
AssetTable fixture_page_assets();
}

using namespace tolv::shell;
namespace fs = std::filesystem;

namespace {
// Reads in binary mode, so bytes such as CR LF come back unchanged for the byte-for-byte
// comparison below.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
}  // namespace

TEST(Assets, TableRoundTripsEveryFileByteForByte) {
    fs::path dist = fs::path(TOLV_SHELL_FIXTURES) / "page";
    auto table = fixture_page_assets();
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
        if (!e.is_regular_file()) continue;
        ++files;
        // The key is the path relative to the fixture folder, with forward slashes and a leading
        // "/"; for example "assets/a.js" under dist becomes "/assets/a.js".
        std::string key = "/" + fs::relative(e.path(), dist).generic_string();
        const auto* entry = table.find(key);
        ASSERT_NE(entry, nullptr) << key;
        auto data = table.read(key);
        ASSERT_TRUE(data.has_value()) << data.error();
        EXPECT_EQ(*data, slurp(e.path())) << key;
        // Stored compressed: a Brotli stream, not the file itself.
        EXPECT_NE(std::string(reinterpret_cast<const char*>(entry->data), entry->size), slurp(e.path()));
    }
    // Every regular file on disk was found above, so an equal count means the table holds no
    // entries beyond those files.
    EXPECT_EQ(table.entries().size(), files);
    EXPECT_FALSE(table.read("/missing.js").has_value());
    EXPECT_EQ(table.find("index.html"), nullptr);  // keys begin with "/"
}

TEST(Assets, DamagedStreamIsAnError) {
    auto table = fixture_page_assets();
    const auto* e = table.find("/index.html");
    ASSERT_NE(e, nullptr);
    // Half of a valid stream ends mid-data, so decompression must report an error rather than
    // return partial output; 64 bytes of 0xff are not a valid stream at all.
    EXPECT_FALSE(brotli_decompress(e->data, e->size / 2).has_value());
    std::vector<std::uint8_t> junk(64, 0xff);
    EXPECT_FALSE(brotli_decompress(junk.data(), junk.size()).has_value());
}

TEST(Assets, ContentTypesAndRequestKeys) {
    struct Case {
        const char* path;
        const char* type;
    } types[] = {
        {"/index.html", "text/html"},           {"/assets/index-B5ngG6RB.js", "text/javascript"},
        {"/assets/index-BgR4CXtI.css", "text/css"}, {"/assets/chakra-petch-600-DVQm9bgb.woff2", "font/woff2"},
        {"/assets/city-nD9kDnJs.jpg", "image/jpeg"}, {"/vite.svg", "image/svg+xml"},
        {"/assets/X.JPG", "image/jpeg"},         {"/assets.d/noext", "application/octet-stream"},
    };
    // The cases show the type comes from the extension without regard to case (".JPG"), and that a
    // dot in a folder name ("/assets.d/noext") does not count as an extension.
    for (const auto& c : types) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;

    // The root and an empty path both map to the index page; query and fragment are dropped and
    // percent escapes decoded before the key is formed.
    EXPECT_EQ(asset_key_for_path("/"), "/index.html");
    EXPECT_EQ(asset_key_for_path(""), "/index.html");
    EXPECT_EQ(asset_key_for_path("/index.html?x=1#top"), "/index.html");
    EXPECT_EQ(asset_key_for_path("/assets/a%20b.js"), "/assets/a b.js");
}

TEST(Assets, PercentDecoding) {
    EXPECT_EQ(percent_decode("C%3A%5CUsers%5Cplayer%5Cx.png"), "C:\\Users\\player\\x.png");
    EXPECT_EQ(percent_decode("%E2%9C%93"), "\xE2\x9C\x93");
    // A "%" must be followed by exactly two hex digits; a short, non-hex or trailing escape yields
    // no value instead of passing through.
    EXPECT_FALSE(percent_decode("%4").has_value());
    EXPECT_FALSE(percent_decode("%zz").has_value());
    EXPECT_FALSE(percent_decode("abc%").has_value());
}

TEST(Icon, IsTheProductMark) {
    auto px = [](int x, int y) {
        // Pixels are stored row by row, four bytes each, so pixel (x, y) starts at byte (y *
        // kIconSize + x) * 4; the fourth byte is the one checked as alpha.
        const auto* p = &kWindowIcon[(y * kIconSize + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    // Transparent outside the rounded corner, near-black square, red
    // hexagon, white letter.
    EXPECT_EQ(px(0, 0)[3], 0);
    auto corner = px(16, 2);
    EXPECT_EQ(corner[3], 255);
    // A sum of the three colour channels below 90 is what counts as near-black here.
    EXPECT_LT(corner[0] + corner[1] + corner[2], 90);
    auto hex = px(16, 26);
    EXPECT_GT(hex[0], 180);
    EXPECT_LT(hex[1], 80);
    auto letter = px(16, 16);
    EXPECT_EQ(letter, (std::array<int, 4>{255, 255, 255, 255}));
}
