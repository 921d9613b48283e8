// The capture gallery on an emulated machine: roots from the known folders,
// the walk's limits, the sort and the Snapmatic cut.
#include <gtest/gtest.h>
#include "util/base64.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "auth/crypto.hpp"
#include "captures/captures.hpp"
#include "support/temp_root.hpp"
#include "util/json.hpp"

namespace tolv::captures {
namespace {

// Known folder paths of the emulated machine, under which the capture roots are built.
constexpr const char* kLocal = "C:\\Users\\player\\AppData\\Local";
constexpr const char* kVideos = "C:\\Users\\player\\Videos";
constexpr const char* kPictures = "C:\\Users\\player\\Pictures";

// Holds one emulated machine per test. collect runs the gallery's two steps: capture_roots, then
// collect_captures over those roots.
class Gallery : public ::testing::Test {
protected:
    // Writes a file and sets its last write time (Unix seconds, may be
    // negative).
    void put(const std::string& win, std::int64_t mtime, std::string_view bytes = "x") {
        root_.write(win, bytes);
        // Sets both access and modification time; flags 0 means a link would be followed.
        timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, root_.native(win).c_str(), times, 0), 0) << win;
    }
    std::vector<CaptureItem> collect() { return collect_captures(root_.host(), capture_roots(root_.host())); }
    static std::vector<std::string> names(const std::vector<CaptureItem>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(i.name);
        return out;
    }
    test::TempRoot root_;
};

// There are seven roots. Rockstar Editor clips and rendered come first, then NVIDIA, walked
// recursively. Game Bar's Captures and the Videos folder itself are read only at their top level.
// Windows' Screenshots and "Capturas de pantalla" come last.
TEST_F(Gallery, RootsSourcesExtensionsAndRecordShape) {
    std::string local(kLocal), videos(kVideos), pictures(kPictures);
    put(local + "\\Rockstar Games\\GTA V\\videos\\clips\\clip.MP4", 100, "12345");
    put(local + "\\Rockstar Games\\GTA V\\videos\\rendered\\r.jpg", 200);
    put(videos + "\\NVIDIA\\Grand Theft Auto V\\n.png", 300);
    put(videos + "\\NVIDIA\\top.jpg", 310);
    put(videos + "\\Captures\\g.jpeg", 400);
    put(videos + "\\Captures\\sub\\hidden.png", 900);
    put(videos + "\\v.mp4", 500);
    put(pictures + "\\Screenshots\\shot.PNG", 600);
    put(pictures + "\\Capturas de pantalla\\c.Jpg", 700);
    // Only jpg, jpeg, png and mp4 match, in any case, by the part after the last dot. A name that
    // is only ".png", a name without a dot and any other extension are dropped.
    for (const char* skipped : {"a.gif", "b.bmp", "c.mkv", ".png", "noext", "d.png.txt", "e.webp"})
        put(pictures + "\\Screenshots\\" + skipped, 800);
    // A folder with an image extension is not an item.
    root_.mkdir(pictures + "\\Screenshots\\folder.png");

    auto got = to_json(collect());
    // The Rockstar roots use forward slashes after the known folder. Each item's path is its root
    // path, a backslash and its name.
    std::string clips = local + "\\Rockstar Games/GTA V/videos/clips\\clip.MP4";
    json::Ordered want = json::Ordered::array();
    auto row = [&](std::string path, std::string name, std::string source, std::string ext, std::uint64_t size,
                   std::uint64_t modified) {
        json::Ordered o;
        o["path"] = path;
        o["name"] = name;
        o["source"] = source;
        o["ext"] = ext;
        o["size"] = size;
        o["modified"] = modified;
        // is_video is true only for mp4.
        o["is_video"] = ext == "mp4";
        want.push_back(o);
    };
    // Rows run newest first by modification second. ext is lowercased while name keeps its case.
    // sub\hidden.png (900) is absent because Captures is read only at its top level.
    row(pictures + "\\Capturas de pantalla\\c.Jpg", "c.Jpg", "Windows", "jpg", 1, 700);
    row(pictures + "\\Screenshots\\shot.PNG", "shot.PNG", "Windows", "png", 1, 600);
    row(videos + "\\v.mp4", "v.mp4", "Vídeos", "mp4", 1, 500);
    row(videos + "\\Captures\\g.jpeg", "g.jpeg", "Game Bar", "jpeg", 1, 400);
    row(videos + "\\NVIDIA\\top.jpg", "top.jpg", "NVIDIA", "jpg", 1, 310);
    row(videos + "\\NVIDIA\\Grand Theft Auto V\\n.png", "n.png", "NVIDIA", "png", 1, 300);
    row(local + "\\Rockstar Games/GTA V/videos/rendered\\r.jpg", "r.jpg", "Rockstar Editor", "jpg", 1, 200);
    row(clips, "clip.MP4", "Rockstar Editor", "mp4", 5, 100);
    EXPECT_EQ(json::compact(got), json::compact(want));
}

TEST_F(Gallery, NvidiaWalkStopsAtDepthEightAndNeverFollowsLinks) {
    std::string dir = std::string(kVideos) + "\\NVIDIA";
    // Folders l1 to l8 nest below NVIDIA. Under the depth limit of 8, deep8.png inside l8 is out
    // of reach, while deep1 to deep7 are found.
    for (int level = 1; level <= 8; ++level) {
        dir += "\\l" + std::to_string(level);
        put(dir + "\\deep" + std::to_string(level) + ".png", 1000 + level);
    }
    put("C:\\Elsewhere\\outside.png", 5000);
    // The link's target holds a png that never appears, because links are not followed.
    std::filesystem::create_directory_symlink(root_.native("C:\\Elsewhere"),
                                              root_.native(std::string(kVideos) + "\\NVIDIA\\link"));
    auto got = names(collect());
    EXPECT_EQ(got, (std::vector<std::string>{"deep7.png", "deep6.png", "deep5.png", "deep4.png", "deep3.png",
                                             "deep2.png", "deep1.png"}));
}

// A name that is no valid text cannot be opened by its path: it is left
// out, never shown as (or opening) the file whose name it would be repaired to.
TEST_F(Gallery, NamesThatAreNoTextAreLeftOut) {
    const std::string shots = std::string(kPictures) + "\\Screenshots";
    put(shots + "\\shot\xEF\xBF\xBD.png", 100, "real");  // U+FFFD itself: a valid name
    for (const char* odd : {"shot\xFF.png", "shot\xFE.png"}) {
        // Names holding bytes 0xFF or 0xFE are not valid UTF-8, so these files are skipped.
        std::ofstream(root_.native(shots) / odd) << "odd";
    }
    // A folder with such a name is skipped together with everything inside it.
    std::filesystem::create_directories(root_.native(std::string(kVideos) + "\\NVIDIA") / "d\xFF");
    std::ofstream(root_.native(std::string(kVideos) + "\\NVIDIA") / "d\xFF" / "in.png") << "odd";
    auto items = collect();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].path, shots + "\\shot\xEF\xBF\xBD.png");
    // The only item is the real file, 4 bytes of "real".
    EXPECT_EQ(items[0].size, 4u);
}

TEST_F(Gallery, StableForEqualSecondsAndPre1970Last) {
    std::string shots = std::string(kPictures) + "\\Screenshots\\";
    put(std::string(kLocal) + "\\Rockstar Games\\GTA V\\videos\\clips\\z.jpg", 50);
    put(shots + "b.png", 50);
    put(shots + "a.png", 50);
    put(shots + "old.png", -86400 * 365);
    put(shots + "new.png", 60);
    auto items = collect();
    // Ties at 50 seconds keep gathering order. The clips root is gathered before Screenshots, so
    // z.jpg precedes a.png and b.png.
    EXPECT_EQ(names(items), (std::vector<std::string>{"new.png", "z.jpg", "a.png", "b.png", "old.png"}));
    // A time before 1970 is reported as 0 and sorts last.
    EXPECT_EQ(items.back().modified, 0u);
}

TEST_F(Gallery, MissingKnownFolderDropsOnlyItsRows) {
    // The machine's known folders omit Pictures, so both Windows roots vanish and five remain,
    // with the Videos folder itself last.
    root_.machine({{"known_folders", {{"LocalAppData", kLocal}, {"Videos", kVideos}}}});
    put(std::string(kPictures) + "\\Screenshots\\s.png", 10);
    put(std::string(kVideos) + "\\Captures\\g.png", 20);
    auto roots = capture_roots(root_.host());
    ASSERT_EQ(roots.size(), 5u);
    EXPECT_EQ(roots[4].source, "Vídeos");
    EXPECT_EQ(names(collect()), (std::vector<std::string>{"g.png"}));
}

TEST_F(Gallery, UnlistableFolderOnlyShortensTheList) {
    put(std::string(kVideos) + "\\Captures\\g.png", 20);
    put(std::string(kVideos) + "\\v.mp4", 30);
    root_.host().inject_failure(host::FsOp::List, std::string(kVideos) + "\\Captures", EACCES);
    // Denying the Captures listing drops only g.png; the other roots still give their files.
    EXPECT_EQ(names(collect()), (std::vector<std::string>{"v.mp4"}));
}

TEST_F(Gallery, CapOf300AndNoRootOpenedPast400) {
    std::string clips = std::string(kLocal) + "\\Rockstar Games\\GTA V\\videos\\clips\\";
    // 500 clips with times 1000 to 1499 fill the first root. Because 400 or more items are then
    // gathered, the rendered root is not opened and newest.jpg (99999) never appears. The cap
    // keeps the 300 newest, c1499 down to c1200.
    for (int i = 0; i < 500; ++i) put(clips + "c" + std::to_string(1000 + i) + ".mp4", 1000 + i);
    put(std::string(kLocal) + "\\Rockstar Games\\GTA V\\videos\\rendered\\newest.jpg", 99999);
    auto items = collect();
    ASSERT_EQ(items.size(), 300u);
    EXPECT_EQ(items.front().name, "c1499.mp4");
    EXPECT_EQ(items.back().name, "c1200.mp4");
}

TEST_F(Gallery, FolderOpenedBelow400AddsAllItsFiles) {
    // 399 gathered: the next root is still opened and adds all of its 150.
    std::string clips = std::string(kLocal) + "\\Rockstar Games\\GTA V\\videos\\clips\\";
    std::string rendered = std::string(kLocal) + "\\Rockstar Games\\GTA V\\videos\\rendered\\";
    for (int i = 0; i < 399; ++i) put(clips + "c" + std::to_string(1000 + i) + ".mp4", 10);
    for (int i = 0; i < 150; ++i) put(rendered + "r" + std::to_string(1000 + i) + ".jpg", 20);
    put(std::string(kVideos) + "\\v.mp4", 30);  // root 5: not opened, 549 gathered
    std::vector<CaptureItem> all;
    // Calling walk_capture_dir directly with depth 8 shows that each call checks the count in all
    // before opening its root. So 399 + 150 = 549, and v.mp4 is never read.
    for (const auto& r : capture_roots(root_.host())) walk_capture_dir(root_.host(), r.path, r.source, r.recursive, 8, all);
    EXPECT_EQ(all.size(), 549u);
    auto items = collect();
    ASSERT_EQ(items.size(), 300u);
    // The rendered files (20 s) sort ahead of the clips (10 s), so the first clip sits at index
    // 150, and the cap cuts the list at 300.
    EXPECT_EQ(items.front().name, "r1000.jpg");
    EXPECT_EQ(items[150].name, "c1000.mp4");
}

// ------------------------------------------------------------ Snapmatic

TEST(Snapmatic, CutFromFirstStartToLastEnd) {
    using namespace std::string_literals;
    // Each case yields the jpeg slice or fails with its text. The s suffix and the length
    // constructor keep embedded NUL bytes in the input.
    struct Case {
        std::string bytes;
        std::optional<std::string> jpeg;  // the bytes answered
        std::optional<std::string> error;
    } cases[] = {
        {"", {}, "sin cabecera JPEG"},
        {"\xff", {}, "sin cabecera JPEG"},
        {"PRDR\x03\x00\x00\x00 no picture \xff\xd9"s, {}, "sin cabecera JPEG"},
        {"abc\xff\xd8", {}, "JPEG incompleto"},
        {"\xff\xd8\xd9", {}, "JPEG incompleto"},
        {"\xff\xd9\xff\xd8xx", {}, "JPEG incompleto"},
        {"\xff\xd8\xff\xd9", "\xff\xd8\xff\xd9", {}},
        {"PRDR junk\xff\xd8" "AB\xff\xd9mid\xff\xd8\xff\xd9tail\x00\x00"s, "\xff\xd8" "AB\xff\xd9mid\xff\xd8\xff\xd9", {}},
        {std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11) + "body\xff\xd9", std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11) + "body\xff\xd9", {}},
    };
    // The slice runs from the first FF D8 to the last FF D9 after it, keeping inner markers and
    // dropping trailing bytes. No start gives "sin cabecera JPEG". A start with no FF D9 after it
    // gives "JPEG incompleto", including an end that only precedes the start, or D8 D9 without FF
    // between.
    for (const auto& c : cases) {
        auto r = snapmatic_data_url(c.bytes);
        if (c.jpeg) {
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(*r, "data:image/jpeg;base64," + base64::encode(*c.jpeg));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error);
        }
    }
    // The minimal four-byte picture gives the whole data URL text.
    EXPECT_EQ(*snapmatic_data_url("\xff\xd8\xff\xd9"), "data:image/jpeg;base64,/9j/2Q==");
}

TEST(Snapmatic, ReadsTheFileOrGivesTheSystemText) {
    test::TempRoot root;
    root.write("C:\\snap\\PGTA5123", "head\xff\xd8pic\xff\xd9");
    auto ok = read_snapmatic(root.host(), "C:\\snap\\PGTA5123");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "data:image/jpeg;base64," + base64::encode("\xff\xd8pic\xff\xd9"));

    auto missing = read_snapmatic(root.host(), "C:\\snap\\nope");
    ASSERT_FALSE(missing);
    // Failures carry the system's message ending with its errno: 2 for a missing file, 21 for a
    // folder.
    EXPECT_TRUE(missing.error().ends_with("(os error 2)")) << missing.error();
    auto folder = read_snapmatic(root.host(), "C:\\snap");
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().ends_with("(os error 21)")) << folder.error();
}

}  // namespace
}  // namespace tolv::captures
