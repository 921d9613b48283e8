#pragma once
// JSON writing rules: typed records keep their declared field order
// (ordered_json built field by field); generic objects are written with
// members in ascending byte order; invalid UTF-8 is replaced, never thrown.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace tolv::json {

using Ordered = nlohmann::ordered_json;
using Generic = nlohmann::json;  // std::map: members sorted by byte order

// An optional record field: its value, or null when it is absent.
template <class T>
Ordered or_null(const std::optional<T>& v) {
    return v ? Ordered(*v) : Ordered(nullptr);
}

std::string compact(const Ordered& v);
std::string compact(const Generic& v);
std::string pretty(const Ordered& v);  // 2-space indent
std::string pretty(const Generic& v);

// A generic value as an ordered one whose objects are in ascending byte order.
Ordered sorted(const Generic& v);
Ordered sorted(const Ordered& v);

// Limits on JSON text from outside, checked on the text itself before any
// value is built (a deep enough value would otherwise end the process when
// it is copied).
struct Bounds {
    std::size_t max_bytes;
    std::size_t max_depth;  // arrays and objects inside one another
};
// One command request, from the page or from tolvanique-invoke.
inline constexpr Bounds kRequestBounds{std::size_t{8} << 20, 64};

// The text's deepest nesting of arrays and objects (brackets inside strings
// do not count), read no further than `stop_above`.
std::size_t nesting_depth(std::string_view text, std::size_t stop_above);
// Parses text within the bounds. The error says which bound was passed
// ("larger than N bytes", "nested deeper than N levels") or "not JSON".
Result<Generic> parse_bounded(std::string_view text, Bounds bounds);

// Parses text; nullopt-like discarded value on failure (no exception).
Generic parse(std::string_view text, bool* ok = nullptr);
Ordered parse_ordered(std::string_view text, bool* ok = nullptr);

}  // namespace tolv::json
