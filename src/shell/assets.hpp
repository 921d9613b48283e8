#pragma once
// The embedded page: every file stored Brotli-compressed under its path key
// ("/index.html", "/assets/...") and served decompressed by the app scheme.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace tolv::shell {

struct EmbeddedAsset {
    std::string_view key;
    const std::uint8_t* data;  // Brotli stream
    std::size_t size;
};

class AssetTable {
public:
    AssetTable() = default;
    explicit AssetTable(std::span<const EmbeddedAsset> entries) : entries_(entries) {}

    const EmbeddedAsset* find(std::string_view key) const;
    std::span<const EmbeddedAsset> entries() const { return entries_; }

    // The decompressed bytes of `key`; an error when no key names it or the
    // stored stream is damaged.
    Result<std::string> read(std::string_view key) const;

private:
    std::span<const EmbeddedAsset> entries_;
};

Result<std::string> brotli_decompress(const std::uint8_t* data, std::size_t size);

// The content type the key's extension implies.
std::string_view content_type_for(std::string_view path);

// The request path of an app-scheme URI's path part: query and fragment
// dropped, "/" meaning the document.
std::string asset_key_for_path(std::string_view uri_path);

// Percent-decoding of a URI component; none for a malformed escape.
std::optional<std::string> percent_decode(std::string_view s);

}  // namespace tolv::shell
