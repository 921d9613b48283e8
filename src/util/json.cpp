/*
 * Writes JSON text, copies values into ascending key order, and parses text without exceptions,
 * optionally after checking size and nesting on the raw text. parse_bounded runs the cheap text
 * checks first and only then lets nlohmann build a value.
 */
#include "util/json.hpp"

#include <algorithm>

namespace tolv::json {

// Indent -1 gives one line, and ensure_ascii false keeps non-ASCII characters as UTF-8. The
// replace handler writes U+FFFD for invalid UTF-8 instead of throwing.
std::string compact(const Ordered& v) { return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace); }
std::string compact(const Generic& v) { return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace); }
std::string pretty(const Ordered& v) { return v.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace); }
std::string pretty(const Generic& v) { return v.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace); }

Ordered sorted(const Generic& v) {
    // nlohmann::json keeps objects in a std::map, so iteration is already in
    // ascending byte order; only arrays need walking.
    if (v.is_object()) {
        Ordered o = Ordered::object();
        // Inserting into the ordered object in the map's iteration order fixes that order; nested
        // values are sorted the same way.
        for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = sorted(it.value());
        return o;
    }
    if (v.is_array()) {
        Ordered a = Ordered::array();
        for (const auto& e : v) a.push_back(sorted(e));
        return a;
    }
    // Scalars are carried across by writing and reparsing, which also applies the replacement rule
    // to strings.
    return Ordered::parse(v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}

Ordered sorted(const Ordered& v) {
    // Reparsing as Generic drops the ordered object's insertion order, so the Generic overload can
    // sort it.
    return sorted(Generic::parse(v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace)));
}

std::size_t nesting_depth(std::string_view text, std::size_t stop_above) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // A backslash skips the next character, so an escaped quote does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            // Stops as soon as the bound is passed, so very deep text is not scanned to its end.
            // The result is then just above the bound, for example 65 with a bound of 64.
            if (deepest > stop_above) break;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Closers with no matching opener are ignored, so depth never wraps below zero.
            --depth;
        }
    }
    return deepest;
}

Result<Generic> parse_bounded(std::string_view text, Bounds bounds) {
    if (text.size() > bounds.max_bytes) return fail("larger than " + std::to_string(bounds.max_bytes) + " bytes");
    if (nesting_depth(text, bounds.max_depth) > bounds.max_depth)
        return fail("nested deeper than " + std::to_string(bounds.max_depth) + " levels");
    // With no callback and exceptions turned off, a failure comes back as a discarded value.
    Generic v = Generic::parse(text, nullptr, false);
    if (v.is_discarded()) return fail("not JSON");
    return v;
}

Generic parse(std::string_view text, bool* ok) {
    Generic v = Generic::parse(text, nullptr, false);
    if (ok) *ok = !v.is_discarded();
    return v;
}

Ordered parse_ordered(std::string_view text, bool* ok) {
    Ordered v = Ordered::parse(text, nullptr, false);
    if (ok) *ok = !v.is_discarded();
    return v;
}

}  // namespace tolv::json
