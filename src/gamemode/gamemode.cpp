#include "gamemode/gamemode.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include "gamemode/bg_apps.hpp"
#include "host/stored_json.hpp"
#include "host/write_atomic.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/winpath.hpp"

namespace tolv::gamemode {

namespace {

// Decodes the code point at s[i] of valid UTF-8; returns its byte length.
std::size_t next_code_point(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    len = std::min(len, s.size() - i);
    cp = len == 1 ? b : b & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return len;
}

// Words of `s` separated by Unicode white space.
std::vector<std::string_view> split_words(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        std::size_t len = next_code_point(s, i, cp);
        if (text::is_unicode_space(cp)) {
            if (start != std::string_view::npos) words.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    if (start != std::string_view::npos) words.push_back(s.substr(start));
    return words;
}

std::optional<std::string_view> first_guid(std::string_view s) {
    for (auto w : split_words(s))
        if (looks_like_guid(w)) return w;
    return std::nullopt;
}

// "text or null" member; false when it is neither.
bool read_opt_text(const nlohmann::json& v, std::optional<std::string>& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

// "unsigned 32-bit or null": an integer without fraction or exponent.
bool read_opt_u32(const nlohmann::json& v, std::optional<std::uint32_t>& out) {
    if (v.is_null()) return true;
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > 0xFFFFFFFFu) return false;
        out = static_cast<std::uint32_t>(n);
        return true;
    }
    if (v.is_number_integer() && v.get<std::int64_t>() == 0) {  // "-0"
        out = 0;
        return true;
    }
    return false;
}

std::optional<std::uint32_t> read_dword_or_one(host::Host& host, std::string_view name) {
    auto v = host.reg_read(host::Hive::CurrentUser, kGameBarKey, name);
    if (v && v->type == host::RegType::Dword) {
        auto n = std::get<std::uint64_t>(v->data);
        if (n <= 0xFFFFFFFFu) return static_cast<std::uint32_t>(n);
    }
    // Missing, of another type or another size: Windows treats it as on.
    return 1u;
}

// Whether a key can be opened for writing (a missing key would be created).
bool key_opens(host::Host& host, std::string_view key) {
    return host.reg_key_exists(host::Hive::CurrentUser, key).has_value();
}

}  // namespace

GameModeReport failed_report() {
    GameModeReport r;
    r.notes.push_back("Error interno");
    return r;
}

std::optional<SavedState> parse_game_mode_state(std::string_view text) {
    // A byte order mark is not JSON white space.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    bool duplicate = false;
    std::vector<std::set<std::string>> seen;
    auto cb = [&](int depth, nlohmann::json::parse_event_t ev, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (ev == E::object_start) seen.emplace_back();
        else if (ev == E::object_end && !seen.empty()) seen.pop_back();
        else if (ev == E::key && depth == 1 && !seen.empty()) {
            if (!seen.back().insert(parsed.get<std::string>()).second) duplicate = true;
        }
        return true;
    };
    nlohmann::json doc = nlohmann::json::parse(text, cb, false);
    if (doc.is_discarded() || duplicate) return std::nullopt;

    SavedState s;
    const nlohmann::json null_value;
    const nlohmann::json *active, *scheme, *gm, *allow, *exe;
    if (doc.is_object()) {
        auto get = [&](const char* key) { return doc.contains(key) ? &doc[key] : &null_value; };
        if (!doc.contains("active")) return std::nullopt;
        active = &doc["active"];
        scheme = get("prev_scheme");
        gm = get("prev_game_mode");
        allow = get("prev_allow_game_mode");
        exe = get("fivem_exe");
    } else if (doc.is_array() && doc.size() == 5) {
        active = &doc[0];
        scheme = &doc[1];
        gm = &doc[2];
        allow = &doc[3];
        exe = &doc[4];
    } else {
        return std::nullopt;
    }
    if (!active->is_boolean()) return std::nullopt;
    s.active = active->get<bool>();
    if (!read_opt_text(*scheme, s.prev_scheme) || !read_opt_u32(*gm, s.prev_game_mode) ||
        !read_opt_u32(*allow, s.prev_allow_game_mode) || !read_opt_text(*exe, s.fivem_exe))
        return std::nullopt;
    return s;
}

std::string serialize_game_mode_state(const SavedState& s) {
    json::Ordered j = json::Ordered::object();
    j["active"] = s.active;
    j["prev_scheme"] = json::or_null(s.prev_scheme);
    j["prev_game_mode"] = json::or_null(s.prev_game_mode);
    j["prev_allow_game_mode"] = json::or_null(s.prev_allow_game_mode);
    j["fivem_exe"] = json::or_null(s.fivem_exe);
    return json::compact(j);
}

// The state is five short fields, one level deep.
constexpr json::Bounds kStateBounds{64 * 1024, 4};

namespace {

std::optional<std::string> local_file(host::Host& host, std::string_view name) {
    auto local = host.env("LOCALAPPDATA");
    if (!local || !text::is_valid_utf8(*local)) return std::nullopt;
    return winpath::join(*local, name);
}

// Held by whoever replaces the state file or sets it aside, for that step
// only, so that a reader (which takes no lock to read) sets aside the
// damaged file it read and never a state that a switch has just written.
// Absent when the lock cannot be had, or (DontWait) while another holds it.
std::unique_ptr<host::FileLock> lock_state_file(host::Host& host, json::LockWait wait) {
    auto path = local_file(host, "tolvanique-gamemode.lock");
    if (!path) return nullptr;
    auto lock = json::take_lock(host, *path, wait);
    return lock ? std::move(*lock) : nullptr;
}

}  // namespace

std::optional<std::string> game_mode_state_path(host::Host& host) { return local_file(host, kStateFileName); }

SavedState load_game_mode_state(host::Host& host, json::LockWait set_aside) {
    auto path = game_mode_state_path(host);
    if (!path) return {};
    auto stored = json::read_stored(host, *path, kStateBounds);
    if (stored.state == json::StoredText::State::Read)
        if (auto s = parse_game_mode_state(stored.text)) return *s;
    // A damaged file reads as off; it is set aside rather than overwritten by
    // the next save, since the settings to go back to may still be in it.
    if (stored.state == json::StoredText::State::Read || stored.state == json::StoredText::State::Damaged)
        if (auto lock = lock_state_file(host, set_aside)) (void)json::set_aside_damaged(host, *path, stored);
    return {};
}

host::ReplaceStatus save_game_mode_state(host::Host& host, const SavedState& s) {
    auto path = game_mode_state_path(host);
    if (!path) return {};
    // Written even without the lock: the settings to go back to matter more
    // than a set-aside, which never moves anything without it.
    auto lock = lock_state_file(host, json::LockWait::Wait);
    // Through a temporary file: a torn write would lose the saved settings.
    return host::write_file_atomic(host, *path, serialize_game_mode_state(s));
}

bool looks_like_guid(std::string_view word) {
    return word.size() == 36 && std::count(word.begin(), word.end(), '-') == 4;
}

std::string choose_power_plan_from(std::string_view listing) {
    std::string low = text::lower(listing);
    std::vector<std::string_view> lines;
    std::string_view rest = low;
    while (true) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    auto pass = [&](std::initializer_list<std::string_view> marks) -> std::optional<std::string> {
        for (auto line : lines) {
            bool considered = false;
            for (auto m : marks) considered = considered || line.find(m) != std::string_view::npos;
            if (!considered) continue;
            if (auto g = first_guid(line)) return std::string(*g);
        }
        return std::nullopt;
    };
    if (auto g = pass({"ultimate", "máximo", "maximo"})) return *g;
    if (auto g = pass({"high performance", "alto rendimiento"})) return *g;
    return std::string(kHighPerformanceScheme);
}

std::string choose_power_plan(host::Host& host) {
    auto out = run_hidden(host, "powercfg", {"/list"});
    if (!out) return std::string(kHighPerformanceScheme);
    return choose_power_plan_from(*out);
}

std::optional<std::string> active_scheme_from(std::string_view output) {
    if (auto g = first_guid(output)) return std::string(*g);
    return std::nullopt;
}

std::optional<std::string> active_power_scheme(host::Host& host) {
    auto out = run_hidden(host, "powercfg", {"/getactivescheme"});
    if (!out) return std::nullopt;
    return active_scheme_from(*out);
}

std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>> read_game_bar_mode(host::Host& host) {
    if (!key_opens(host, kGameBarKey)) return {};
    return {read_dword_or_one(host, "AutoGameModeEnabled"), read_dword_or_one(host, "AllowAutoGameMode")};
}

std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>> enable_game_bar_mode(host::Host& host) {
    auto before = read_game_bar_mode(host);
    if (!before.first) return {};
    (void)host.reg_write(host::Hive::CurrentUser, kGameBarKey, "AutoGameModeEnabled", host::RegValue::dword(1));
    (void)host.reg_write(host::Hive::CurrentUser, kGameBarKey, "AllowAutoGameMode", host::RegValue::dword(1));
    return before;
}

void restore_game_bar_mode(host::Host& host, std::optional<std::uint32_t> game_mode,
                           std::optional<std::uint32_t> allow_game_mode) {
    if (!key_opens(host, kGameBarKey)) return;
    if (game_mode)
        (void)host.reg_write(host::Hive::CurrentUser, kGameBarKey, "AutoGameModeEnabled",
                             host::RegValue::dword(*game_mode));
    if (allow_game_mode)
        (void)host.reg_write(host::Hive::CurrentUser, kGameBarKey, "AllowAutoGameMode",
                             host::RegValue::dword(*allow_game_mode));
}

bool set_fullscreen_opt_flag(host::Host& host, const std::string& fivem_exe, bool on) {
    if (!key_opens(host, kLayersKey)) return false;
    if (on)
        return host.reg_write(host::Hive::CurrentUser, kLayersKey, fivem_exe,
                              host::RegValue::sz(std::string(kFullscreenOptLayer)))
            .has_value();
    (void)host.reg_delete(host::Hive::CurrentUser, kLayersKey, fivem_exe);
    return true;
}

GameModeReport enable_game_mode(host::Host& host, const std::vector<std::string>& kill,
                                const std::optional<std::string>& fivem_exe) {
    GameModeReport report;
    report.active = true;

    // What switching off puts back is on disk before anything changes: a
    // launcher killed half way still knows the player's settings, and the
    // next switch-on finds the mode on and keeps them instead of recording
    // the game mode's own. Only the first switch-on records them.
    SavedState state = load_game_mode_state(host, json::LockWait::Wait);
    const bool was_on = state.active;
    if (!was_on) {
        state.prev_scheme = active_power_scheme(host);
        std::tie(state.prev_game_mode, state.prev_allow_game_mode) = read_game_bar_mode(host);
    }
    if (fivem_exe) state.fivem_exe = *fivem_exe;
    state.active = true;
    // Unsaved, the player's settings could never be put back: nothing
    // changes. When the mode was on, the file written then still holds them.
    if (auto saved = save_game_mode_state(host, state); !saved && !was_on) {
        GameModeReport refused;
        refused.notes.push_back("No activamos el Modo Juego: no pudimos guardar tu configuración actual en " +
                                saved.error().path + ": " + saved.error().text() +
                                ". Sin ella no podríamos devolverla al desactivarlo, así que no cambiamos nada.");
        return refused;
    }

    std::string plan = choose_power_plan(host);
    if (run_hidden(host, "powercfg", {"/setactive", plan})) {
        auto now = active_power_scheme(host);
        if (now && text::iequals_ascii(*now, plan)) report.power_plan = true;
        else report.notes.emplace_back(kPowerSchemeNote);
    }

    (void)enable_game_bar_mode(host);
    report.game_mode = true;

    if (fivem_exe) report.fullscreen_opt = set_fullscreen_opt_flag(host, *fivem_exe, true);

    report.closed = close_bg_apps(host, kill);
    return report;
}

bool disable_game_mode(host::Host& host) {
    SavedState state = load_game_mode_state(host, json::LockWait::Wait);
    if (state.prev_scheme) (void)run_hidden(host, "powercfg", {"/setactive", *state.prev_scheme});
    restore_game_bar_mode(host, state.prev_game_mode, state.prev_allow_game_mode);
    if (state.fivem_exe) (void)set_fullscreen_opt_flag(host, *state.fivem_exe, false);
    // Until the file says off, the switch-off has not completed.
    return save_game_mode_state(host, SavedState{}).has_value();
}

bool game_mode_status(host::Host& host) { return load_game_mode_state(host, json::LockWait::DontWait).active; }

nlohmann::ordered_json to_json(const GameModeReport& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["active"] = r.active;
    j["power_plan"] = r.power_plan;
    j["game_mode"] = r.game_mode;
    j["fullscreen_opt"] = r.fullscreen_opt;
    j["closed"] = r.closed;
    j["notes"] = r.notes;
    return j;
}

}  // namespace tolv::gamemode
