#pragma once
// JSON writing rules: typed records keep their declared field order
// (ordered_json built field by field); generic objects are written with
// members in ascending byte order; invalid UTF-8 is replaced, never thrown.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

// Parses text; nullopt-like discarded value on failure (no exception).
Generic parse(std::string_view text, bool* ok = nullptr);
Ordered parse_ordered(std::string_view text, bool* ok = nullptr);

}  // namespace tolv::json
