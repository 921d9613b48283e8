/*
 * Builds a CrashReport for FiveM's data folder: the newest CitizenFX log under logs is stripped of
 * colour codes, cut to its last kTailLines lines and matched against kCrashHints, and the newest
 * .dmp under crashes goes through read_minidump for the exception code and faulting module. A
 * field stays empty when its file is absent, unreadable or, for the log, not valid UTF-8. to_json
 * writes the report as ordered JSON with null for each empty optional.
 */
#include "crashes/crash_report.hpp"

#include <algorithm>

#include "crashes/minidump.hpp"
#include "game/fivem.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/winpath.hpp"

namespace tolv::crashes {

// Patterns match as substrings of the lower-cased tail, so one line can give several hints:
// "streaming request list overflowed" also holds "overflow".
const std::array<std::pair<std::string_view, std::string_view>, 12> kCrashHints{{
    {"ran out of", "Un «pool» del juego se agotó — demasiados mods/objetos a la vez."},
    {"pool", "Posible desbordamiento de un pool (sube los pool sizes o quita el último addon)."},
    {"overflow", "Algo se desbordó (streaming o pool) — reduce mods pesados."},
    {"streaming request list overflowed", "Lista de streaming desbordada: demasiados assets cargando a la vez."},
    {"out of memory", "Sin memoria — cierra apps, reduce texturas o amplía la memoria virtual."},
    {"failed to allocate", "No se pudo reservar memoria — menos mods/texturas o más RAM."},
    {"bad_alloc", "Sin memoria — menos mods/texturas o más RAM."},
    {"vidmem", "Memoria de vídeo (VRAM) agotada por texturas — baja la calidad de texturas."},
    {"sysmem", "Memoria de sistema agotada por assets — reduce mods pesados."},
    {"invalid model", "Un modelo/ped inválido cargado por un mod — quita el último que instalaste."},
    {"nomodel", "Un modelo inválido — quita el último mod que instalaste."},
    {"couldn't find handling", "Un vehículo mod no tiene «handling» (aviso; raramente crashea solo)."},
}};

namespace {

std::uint64_t whole_seconds(std::int64_t ns) {
    // Times before the epoch become 0; division truncates, so 1'999'999'999 ns gives 1.
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns / 1'000'000'000);
}

struct Newest {
    std::string name;
    std::string path;
    std::uint64_t seconds = 0;
};

// The newest file in `dir` whose name passes `accept`, by the listing's
// last-write time in whole seconds; ties keep the one listed first.
template <class Accept>
std::optional<Newest> newest_file(host::Host& host, const std::string& dir, Accept accept) {
    auto listing = host.list_dir(dir);
    // A folder that cannot be listed leaves the caller's fields unset.
    if (!listing) return std::nullopt;
    std::optional<Newest> best;
    for (const auto& e : *listing) {
        // A name that is no valid text cannot be opened by its path.
        if (!e.name_valid || !accept(std::string_view(e.name))) continue;
        std::string full = winpath::join(dir, e.name);
        bool is_file = e.meta.is_file;
        // For a link the target's metadata decides whether it is a file, and a broken link is
        // skipped; the time still comes from the listing entry.
        if (e.meta.is_link) {
            auto m = host.metadata(full);
            if (!m) continue;
            is_file = m->is_file;
        }
        if (!is_file) continue;
        std::uint64_t secs = whole_seconds(e.meta.modified_ns);
        // Strictly newer replaces, so the first listed wins a tie.
        if (!best || secs > best->seconds) best = Newest{e.name, std::move(full), secs};
    }
    return best;
}

}  // namespace

nlohmann::ordered_json to_json(const CrashReport& r) {
    nlohmann::ordered_json j;
    j["app_found"] = r.app_found;
    j["crashes_dir"] = json::or_null(r.crashes_dir);
    j["logs_dir"] = json::or_null(r.logs_dir);
    j["latest_crash_name"] = json::or_null(r.latest_crash_name);
    j["latest_crash_time"] = json::or_null(r.latest_crash_time);
    j["module"] = json::or_null(r.module);
    j["module_offset"] = json::or_null(r.module_offset);
    j["exc_code"] = json::or_null(r.exc_code);
    j["log_name"] = json::or_null(r.log_name);
    j["log_tail"] = json::or_null(r.log_tail);
    // Always an array, empty when no log was read or nothing matched.
    j["log_hints"] = r.log_hints;
    return j;
}

std::string strip_color_codes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // "^1Error" gives "Error"; a caret at the end or before a non-digit stays, so "^^1" gives
        // "^".
        if (s[i] == '^' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') {
            ++i;
            continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

std::string last_lines(std::string_view s, std::size_t n) {
    // Line breaks are LF; a final LF ends the last line rather than opening
    // an empty one. Walk backwards to find where the kept lines start.
    if (s.empty() || n == 0) return {};
    std::string_view body = s;
    // "a\nb\n" with n 1 then gives "b", not an empty last line.
    if (body.back() == '\n') body.remove_suffix(1);
    std::size_t start = 0;
    std::size_t seen = 0;
    // The n-th LF from the end marks the start; with fewer breaks start stays 0 and all text is
    // kept. For "a\nb\nc" and n 2, the LF at index 1 gives start 2, "b\nc".
    for (std::size_t i = body.size(); i-- > 0;) {
        if (body[i] == '\n' && ++seen == n) {
            start = i + 1;
            break;
        }
    }
    std::string out;
    out.reserve(body.size() - start);
    std::size_t pos = start;
    while (true) {
        std::size_t lf = body.find('\n', pos);
        std::string_view line = body.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
        // A CR right before a LF belongs to the break. The last line had its
        // LF trimmed above, so check the original text for it.
        bool broken = lf != std::string_view::npos || body.size() != s.size();
        // "a\r\n" gives "a", while a CR not followed by LF is kept.
        if (broken && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.append(line);
        if (lf == std::string_view::npos) break;
        // Every break is written as LF, so CRLF input comes out with LF.
        out.push_back('\n');
        pos = lf + 1;
    }
    return out;
}

std::vector<std::string> hints_for(std::string_view tail) {
    std::vector<std::string> hints;
    const std::string low = text::lower(tail);
    for (const auto& [pattern, hint] : kCrashHints) {
        if (low.find(pattern) == std::string::npos) continue;
        // A hint text already added is not added again, even when a second pattern leads to it.
        if (std::find(hints.begin(), hints.end(), hint) == hints.end()) hints.emplace_back(hint);
    }
    return hints;
}

CrashReport diagnose_folder(host::Host& host, std::string_view data_dir) {
    CrashReport r;
    // Set even when neither folder exists; both folder paths are filled in regardless.
    r.app_found = true;
    const std::string logs = winpath::join(data_dir, "logs");
    const std::string crashes = winpath::join(data_dir, "crashes");
    r.logs_dir = logs;
    r.crashes_dir = crashes;

    auto log = newest_file(host, logs, [](std::string_view name) {
        return name.starts_with("CitizenFX_log") && name.ends_with(".log");
    });
    if (log) {
        r.log_name = log->name;
        auto bytes = host.read_file(log->path);
        // A log that is not valid UTF-8 keeps its name but gets no tail or hints.
        if (bytes && text::is_valid_utf8(*bytes)) {
            r.log_tail = last_lines(strip_color_codes(*bytes), kTailLines);
            // Hints come only from the stripped tail, not the whole log.
            r.log_hints = hints_for(*r.log_tail);
        }
    }

    auto dump = newest_file(host, crashes, [](std::string_view name) { return name.ends_with(".dmp"); });
    if (dump) {
        r.latest_crash_name = dump->name;
        // Whole seconds from the folder listing, not from the dump's content.
        r.latest_crash_time = dump->seconds;
        if (auto bytes = host.read_file(dump->path)) {
            DumpInfo info = read_minidump(*bytes);
            // A code of 0 means no exception stream was read, so it stays null.
            if (info.exception_code != 0) r.exc_code = info.exception_code;
            // Both stay empty unless the exception address fell inside a listed module.
            r.module = info.module;
            r.module_offset = info.module_offset;
        }
    }
    return r;
}

std::optional<std::string> crashes_dir(host::Host& host) {
    auto base = game::fivem_app_dir(host);
    if (!base) return std::nullopt;
    // No check is made that the folder exists.
    return winpath::join(*base, "crashes");
}

}  // namespace tolv::crashes
