/*
 * Serves the embedded page by looking up a Brotli-compressed file by its path key, decompressing
 * it, and naming its content type from the extension. A request path goes through
 * asset_key_for_path, which drops the query and fragment and percent-decodes it. AssetTable::read
 * then finds the entry and brotli_decompress expands it. AssetTable only views the entries it was
 * given, so their storage must outlive it.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <optional>

#include "util/text.hpp"

namespace tolv::shell {

// Linear scan with an exact key match. With duplicate keys the first entry wins, and the returned
// pointer points into the caller's storage.
const EmbeddedAsset* AssetTable::find(std::string_view key) const {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const EmbeddedAsset& a) { return a.key == key; });
    return it == entries_.end() ? nullptr : &*it;
}

Result<std::string> AssetTable::read(std::string_view key) const {
    const auto* a = find(key);
    if (!a) return fail("no embedded asset " + std::string(key));
    return brotli_decompress(a->data, a->size);
}

// Decodes in 64 KiB rounds: each round the decoder fills buf, the bytes it produced are appended,
// and the loop repeats while the decoder asks for more room.
Result<std::string> brotli_decompress(const std::uint8_t* data, std::size_t size) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return fail("brotli: out of memory");
    std::string out;
    std::array<std::uint8_t, 64 * 1024> buf;
    std::size_t avail_in = size;
    const std::uint8_t* next_in = data;
    BrotliDecoderResult r;
    do {
        std::size_t avail_out = buf.size();
        std::uint8_t* next_out = buf.data();
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // NEEDS_MORE_INPUT means all input was consumed before the stream ended, and it is reported as
    // truncated. The decoder is destroyed on every path after creation.
    std::string err;
    if (r == BROTLI_DECODER_RESULT_ERROR)
        err = std::string("brotli: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st));
    else if (r != BROTLI_DECODER_RESULT_SUCCESS)
        err = "brotli: truncated stream";
    BrotliDecoderDestroyInstance(st);
    if (!err.empty()) return fail(err);
    return out;
}

std::string_view content_type_for(std::string_view path) {
    // A dot counts only when it follows the last slash, so "/v1.2/readme" has no extension and
    // gets application/octet-stream.
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string ext = text::ascii_lower(path.substr(dot + 1));
    struct Row {
        std::string_view ext, type;
    };
    static constexpr Row kTypes[] = {
        {"html", "text/html"},       {"htm", "text/html"},        {"js", "text/javascript"},
        {"mjs", "text/javascript"},  {"css", "text/css"},         {"json", "application/json"},
        {"woff2", "font/woff2"},     {"woff", "font/woff"},       {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},      {"png", "image/png"},        {"svg", "image/svg+xml"},
        {"gif", "image/gif"},        {"webp", "image/webp"},      {"ico", "image/x-icon"},
        {"mp4", "video/mp4"},        {"txt", "text/plain"},       {"wasm", "application/wasm"},
    };
    for (const auto& r : kTypes)
        if (r.ext == ext) return r.type;
    return "application/octet-stream";
}

std::string asset_key_for_path(std::string_view uri_path) {
    auto cut = uri_path.find_first_of("?#");
    if (cut != std::string_view::npos) uri_path = uri_path.substr(0, cut);
    // A malformed escape such as "%zz" keeps the raw path rather than failing. Example:
    // "/a%20b.css?v=3" is cut to "/a%20b.css" and decoded to "/a b.css". Both "" and "/" map to
    // "/index.html", and "app.js" gains a leading slash.
    std::string key = percent_decode(uri_path).value_or(std::string(uri_path));
    if (key.empty() || key == "/") return "/index.html";
    if (key.front() != '/') key.insert(key.begin(), '/');
    return key;
}

std::optional<std::string> percent_decode(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // Two characters must follow the percent sign, so a trailing "%" or "%4" is malformed.
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Example: "%2F" gives 2*16+15 = 47, a slash.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

}  // namespace tolv::shell
