#include "util/json.hpp"

namespace tolv::json {

std::string compact(const Ordered& v) { return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace); }
std::string compact(const Generic& v) { return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace); }
std::string pretty(const Ordered& v) { return v.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace); }
std::string pretty(const Generic& v) { return v.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace); }

Ordered sorted(const Generic& v) {
    // nlohmann::json keeps objects in a std::map, so iteration is already in
    // ascending byte order; only arrays need walking.
    if (v.is_object()) {
        Ordered o = Ordered::object();
        for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = sorted(it.value());
        return o;
    }
    if (v.is_array()) {
        Ordered a = Ordered::array();
        for (const auto& e : v) a.push_back(sorted(e));
        return a;
    }
    return Ordered::parse(v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
}

Ordered sorted(const Ordered& v) {
    return sorted(Generic::parse(v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace)));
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
