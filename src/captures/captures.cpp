/*
 * Builds the capture gallery and reads Snapmatic photos. `capture_roots` resolves the fixed folder
 * list, and `collect_captures` walks each root through `walk_capture_dir` into one shared list,
 * then sorts it newest first and trims it. Because the folder-opening limit checks that shared
 * list, roots walked early can cut short the ones after them. `read_snapmatic` loads a whole file
 * and passes the bytes to `snapmatic_data_url`, which cuts out the JPEG and wraps it as a base64
 * data URL.
 */
#include "captures/captures.hpp"
#include "util/base64.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>

#include "host/walk.hpp"
#include "util/text.hpp"
#include "util/winpath.hpp"

namespace tolv::captures {
namespace {

// What follows the last "." of the name; none when the only "." is the first
// character. Lower-cased by the Unicode rules.
std::string capture_ext(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string_view ext = name.substr(dot + 1);
    // An extension that is not valid UTF-8 gives none, so the file matches no capture type and is
    // passed over; "clip.MP4" gives "mp4", ".png" gives none.
    if (!text::is_valid_utf8(ext)) return {};
    return text::lower(ext);
}

std::uint64_t unix_seconds(std::int64_t ns) {
    // Negative nanoseconds (before 1970) give 0; others are truncated toward zero, so
    // 2,500,000,000 ns gives 2.
    if (ns < 0) return 0;
    return static_cast<std::uint64_t>(ns / 1'000'000'000);
}

}  // namespace

std::vector<CaptureRoot> capture_roots(host::Host& host) {
    std::vector<CaptureRoot> roots;
    if (auto local = host.known_folder(host::KnownFolder::LocalAppData)) {
        roots.push_back({winpath::join(*local, "Rockstar Games/GTA V/videos/clips"), "Rockstar Editor", false});
        roots.push_back({winpath::join(*local, "Rockstar Games/GTA V/videos/rendered"), "Rockstar Editor", false});
    }
    if (auto videos = host.known_folder(host::KnownFolder::Videos)) {
        roots.push_back({winpath::join(*videos, "NVIDIA"), "NVIDIA", true});
        roots.push_back({winpath::join(*videos, "Captures"), "Game Bar", false});
        // The Videos root is not recursive, so its NVIDIA and Captures subfolders are listed only
        // through their own rows.
        roots.push_back({*videos, "Vídeos", false});
    }
    if (auto pictures = host.known_folder(host::KnownFolder::Pictures)) {
        roots.push_back({winpath::join(*pictures, "Screenshots"), "Windows", false});
        roots.push_back({winpath::join(*pictures, "Capturas de pantalla"), "Windows", false});
    }
    return roots;
}

// `depth` counts `folder` itself, so the walk goes `depth - 1` levels below it (7 for kWalkDepth
// 8), and a depth of 0 or less adds nothing.
void walk_capture_dir(host::Host& host, const std::string& folder, const std::string& source, bool recursive,
                      int depth, std::vector<CaptureItem>& list) {
    // The list is shared by every root, so once it holds 400 items, later roots are not walked at
    // all.
    if (depth <= 0 || list.size() >= kStopOpening) return;
    // Links and junctions to folders are never entered: they could lead out
    // of the capture folders or round in a circle.
    const host::WalkBounds bounds{.max_depth = static_cast<std::size_t>(depth - 1), .follow_links = false};
    (void)host::walk_folder(host, folder, bounds, [&](const host::WalkEntry& e) {
        // A name that is no valid text cannot be opened by its path: it is
        // left out rather than shown as another file.
        if (!e.entry.name_valid) return host::WalkStep::Skip;
        // The 400 limit only stops new folders from being opened; files in a folder already being
        // listed are still added, so the list can pass 400 before collect_captures trims it.
        if (e.is_dir) return recursive && list.size() < kStopOpening ? host::WalkStep::Go : host::WalkStep::Skip;
        std::string ext = capture_ext(e.entry.name);
        if (ext != "jpg" && ext != "jpeg" && ext != "png" && ext != "mp4") return host::WalkStep::Go;
        CaptureItem item;
        // Only the path is repaired: the name has already passed the validity check above.
        item.path = text::repair_utf8(e.path);
        item.name = e.entry.name;
        item.source = source;
        item.ext = ext;
        item.size = e.entry.meta.size;
        item.modified = unix_seconds(e.entry.meta.modified_ns);
        item.is_video = ext == "mp4";
        list.push_back(std::move(item));
        return host::WalkStep::Go;
    });
}

std::vector<CaptureItem> collect_captures(host::Host& host, const std::vector<CaptureRoot>& roots) {
    std::vector<CaptureItem> list;
    for (const auto& r : roots) walk_capture_dir(host, r.path, r.source, r.recursive, kWalkDepth, list);
    // Stable, so items with the same modified second keep root order, then walk order.
    std::stable_sort(list.begin(), list.end(),
                     [](const CaptureItem& a, const CaptureItem& b) { return a.modified > b.modified; });
    // Trimming after the sort keeps the newest 300 of what was gathered; items never reached
    // because of the 400 limit take no part.
    if (list.size() > kMaxItems) list.resize(kMaxItems);
    return list;
}

json::Ordered to_json(const CaptureItem& item) {
    json::Ordered o = json::Ordered::object();
    o["path"] = item.path;
    o["name"] = item.name;
    o["source"] = item.source;
    o["ext"] = item.ext;
    o["size"] = item.size;
    o["modified"] = item.modified;
    o["is_video"] = item.is_video;
    return o;
}

json::Ordered to_json(const std::vector<CaptureItem>& items) {
    json::Ordered a = json::Ordered::array();
    for (const auto& i : items) a.push_back(to_json(i));
    return a;
}

Result<std::string> snapmatic_data_url(std::string_view bytes) {
    std::optional<std::size_t> start;
    // `p + 1 < size` keeps the pair read in range and runs no pass for fewer than two bytes.
    for (std::size_t p = 0; p + 1 < bytes.size(); ++p) {
        if (static_cast<unsigned char>(bytes[p]) == 0xFF && static_cast<unsigned char>(bytes[p + 1]) == 0xD8) {
            start = p;
            break;
        }
    }
    if (!start) return fail("sin cabecera JPEG");
    std::optional<std::size_t> end;
    // Scans backward from the pair ending at the last byte down to `start`, so the end found is
    // the last FF D9 after the header; the header's own D8 never matches.
    for (std::size_t q = bytes.size() - 2 + 1; q-- > *start;) {
        if (static_cast<unsigned char>(bytes[q]) == 0xFF && static_cast<unsigned char>(bytes[q + 1]) == 0xD9) {
            end = q;
            break;
        }
    }
    if (!end) return fail("JPEG incompleto");
    // The cut runs from FF D8 through FF D9 inclusive: with FF D8 at 1 and FF D9 at 7 in ten
    // bytes, bytes 1 to 8 are kept.
    return "data:image/jpeg;base64," + base64::encode(bytes.substr(*start, *end + 2 - *start));
}

Result<std::string> read_snapmatic(host::Host& host, std::string_view path) {
    // The whole file is held in memory; one too large for that is an error
    // text, not a crash.
    try {
        auto bytes = host.read_file(path);
        if (!bytes) return fail(bytes.error().text());
        return snapmatic_data_url(*bytes);
    } catch (const std::bad_alloc&) {
        return fail("No hay memoria suficiente para leer el archivo.");
    } catch (const std::length_error&) {
        return fail("No hay memoria suficiente para leer el archivo.");
    }
}

}  // namespace tolv::captures
