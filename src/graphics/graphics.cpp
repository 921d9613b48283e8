/*
 * Reads and edits FiveM's gta5_settings.xml under APPDATA\CitizenFX by finding a named element's
 * value attribute in the raw text and replacing it in place, without an XML parser. Both apply
 * paths go through preamble, which refuses while FiveM runs, checks the new values, makes a
 * one-time backup and reads the text as UTF-8. The edited text is then written back through a
 * temporary file, and restore_graphics copies the backup over the settings.
 */
#include "graphics/graphics.hpp"

#include <cstdio>

#include "game/fivem.hpp"
#include "host/write_atomic.hpp"
#include "util/text.hpp"
#include "util/winpath.hpp"

namespace tolv::graphics {

// The only names read back and the only ones apply_graphics_custom accepts; their order is the
// order read_graphics_settings answers in.
const std::array<std::string_view, 24> kGraphicsSettingNames = {
    "TextureQuality", "ShadowQuality", "ReflectionQuality", "ReflectionMSAA", "SSAO",
    "AnisotropicFiltering", "MSAA", "Tessellation", "GrassQuality", "ParticleQuality",
    "WaterQuality", "ShaderQuality", "PostFX", "MotionBlurStrength", "FXAA_Enabled",
    "TXAA_Enabled", "DoF", "LodScale", "CityDensity", "UltraShadows_Enabled",
    "Shadow_SoftShadows", "LightsQuality", "VSync", "DX_Version",
};

namespace {

struct Preset {
    std::string_view name;
    int texture, shadow, msaa, grass;
    float city_density;
};

// Columns follow Preset: TextureQuality, ShadowQuality, MSAA, GrassQuality, then CityDensity.
constexpr Preset kPresets[] = {
    {"competitivo", 1, 0, 0, 0, 0.0f},
    {"balanceado", 2, 1, 0, 1, 0.5f},
    {"ultra", 2, 3, 2, 2, 1.0f},
};

constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

bool is_known_setting(std::string_view name) {
    for (auto n : kGraphicsSettingNames)
        if (n == name) return true;
    return false;
}

// Characters that may follow an element name, so a search for <DoF does not stop at a longer name
// that merely begins with DoF.
bool ends_name(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>'; }

// End of the start tag that begins at `lt`: the first '>' outside a quoted
// attribute value, or the end of the text when the tag is never closed.
std::size_t start_tag_end(std::string_view text, std::size_t lt) {
    // The quote being skipped, or 0 outside a quoted value: a '>' inside quotes does not end the
    // tag.
    char quote = 0;
    for (std::size_t i = lt + 1; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return text.size();
}

// A value that would close the attribute, open markup or start an entity
// changes the file's structure; control characters have no place in it either.
bool is_safe_value(std::string_view v) {
    for (std::size_t i = 0; i < v.size(); ++i) {
        auto c = static_cast<unsigned char>(v[i]);
        if (c == '"' || c == '<' || c == '&' || c < 0x20 || c == 0x7F) return false;
        // C1 controls U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < v.size() && static_cast<unsigned char>(v[i + 1]) <= 0x9F) return false;
    }
    return true;
}

Result<void> check_value(std::string_view name, std::string_view value) {
    if (is_safe_value(value)) return {};
    return fail("Valor no válido para " + std::string(name) +
                ": no puede contener comillas dobles, \"<\", \"&\" ni caracteres de control.");
}

// Writes through a temporary file beside `target` and renames it over, so an
// interrupted write never leaves half a file behind.
Result<void> replace_with_bytes(host::Host& host, const std::string& target, std::string_view bytes) {
    if (auto r = host::write_file_atomic(host, target, bytes, ".tolvanique-tmp"); !r) return fail(r.error().text());
    return {};
}

Result<void> replace_with_copy(host::Host& host, const std::string& from, const std::string& target) {
    // The copy lands first in target plus .tolvanique-tmp, the same suffix the byte writes use.
    if (auto r = host::copy_file_atomic(host, from, target, target + ".tolvanique-tmp"); !r)
        return fail(r.error().text());
    return {};
}

Result<std::string> read_text(host::Host& host, const std::string& path) {
    auto bytes = host.read_file(path);
    if (!bytes) return fail(bytes.error().text());
    // Text that is not valid UTF-8 is refused before any edit.
    if (!text::is_valid_utf8(*bytes)) return fail(std::string(kInvalidUtf8));
    return std::move(*bytes);
}

// The checks both apply commands run before touching anything; `values` are
// the texts about to be written, refused before any backup or write.
Result<std::string> preamble(host::Host& host, std::string& path,
                             const std::vector<std::pair<std::string_view, std::string_view>>& values) {
    // Whether FiveM is running is checked first, ahead of any backup or read.
    if (game::is_fivem_running(host)) return fail("Cierra FiveM antes de cambiar los gráficos.");
    auto p = graphics_settings_path(host);
    if (!p) return fail("No se encontró la carpeta de ajustes.");
    path = *p;
    if (!host.exists(path)) return fail("Aún no hay ajustes de FiveM. Abre FiveM al menos una vez.");
    // Every value is checked before the backup, so a refused value leaves no file created.
    for (const auto& [name, value] : values)
        if (auto ok = check_value(name, value); !ok) return fail(ok.error());
    std::string backup = graphics_backup_path(path);
    // The backup is made only once: later applies never overwrite it, so it keeps the settings
    // from before the first change.
    if (!host.exists(backup)) {
        if (auto b = replace_with_copy(host, path, backup); !b) return fail("No se pudo respaldar: " + b.error());
    }
    return read_text(host, path);
}

}  // namespace

std::optional<std::string> graphics_settings_path(host::Host& host) {
    auto appdata = host.env("APPDATA");
    if (!appdata) return std::nullopt;
    return winpath::join_all(*appdata, "CitizenFX", "gta5_settings.xml");
}

// Replaces the last extension of the file name: gta5_settings.xml loses its 3-byte xml (17 - 13 -
// 1) and keeps the dot. A name with no dot, or whose only dot leads it, gets a dot appended
// instead.
std::string graphics_backup_path(std::string_view settings_path) {
    std::string_view name = winpath::file_name(settings_path);
    std::string out(settings_path);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0) {
        out.resize(settings_path.size() - (name.size() - dot - 1));
    } else {
        out += '.';
    }
    out += kGraphicsBackupExtension;
    return out;
}

std::optional<std::pair<std::size_t, std::size_t>> find_setting_value(std::string_view text, std::string_view name) {
    std::string open = "<" + std::string(name);
    std::size_t from = 0;
    std::size_t lt = std::string_view::npos;
    while (true) {
        auto hit = text.find(open, from);
        if (hit == std::string_view::npos) return std::nullopt;
        std::size_t after = hit + open.size();
        // A hit at the very end of the text, or one followed by any other character, is only a
        // prefix of a longer name; the search resumes after it.
        if (after < text.size() && ends_name(text[after])) {
            lt = hit;
            break;
        }
        from = after;
    }
    // The value must belong to this start tag: a tag without one never
    // borrows the next element's value.
    std::size_t tag_end = start_tag_end(text, lt);
    // Cutting the text at the tag's end keeps the value search inside this start tag; the search
    // begins at lt, so earlier text is never matched.
    std::string_view tag = text.substr(0, tag_end);
    constexpr std::string_view kAttr = "value=\"";
    auto attr = tag.find(kAttr, lt);
    if (attr == std::string_view::npos) return std::nullopt;
    std::size_t begin = attr + kAttr.size();
    // The closing quote is searched in the full text; the pair gives the offsets of the value
    // between the quotes, so value="2" gives [begin, begin + 1).
    auto end = text.find('"', begin);
    if (end == std::string_view::npos) return std::nullopt;
    return std::pair{begin, end};
}

void set_setting_value(std::string& text, std::string_view name, std::string_view value) {
    // A setting absent from the text leaves the text unchanged, silently.
    if (auto r = find_setting_value(text, name)) text.replace(r->first, r->second - r->first, value);
}

SettingsState settings_state(host::Host& host) {
    SettingsState s;
    auto path = graphics_settings_path(host);
    if (!path) return s;
    s.exists = host.exists(*path);
    s.has_backup = host.exists(graphics_backup_path(*path));
    // Repaired to valid UTF-8 for reporting; the raw path is still what the checks above use.
    s.path = text::repair_utf8(*path);
    return s;
}

std::vector<std::pair<std::string, std::string>> read_graphics_settings(host::Host& host) {
    std::vector<std::pair<std::string, std::string>> out;
    auto path = graphics_settings_path(host);
    if (!path) return out;
    auto text = read_text(host, *path);
    // An unreadable or non-UTF-8 file answers an empty list, like a missing path.
    if (!text) return out;
    for (auto name : kGraphicsSettingNames) {
        if (auto r = find_setting_value(*text, name))
            out.emplace_back(std::string(name), text->substr(r->first, r->second - r->first));
    }
    return out;
}

Result<std::string> apply_graphics_preset(host::Host& host, std::string_view preset) {
    std::string path;
    // With no new values, preamble only checks, backs up and reads. An unknown preset is found
    // only after that, so its backup may already exist.
    auto text = preamble(host, path, {});
    if (!text) return fail(text.error());
    const Preset* p = nullptr;
    for (const auto& candidate : kPresets)
        if (candidate.name == preset) p = &candidate;
    if (!p) return fail("Preset desconocido");
    set_setting_value(*text, "TextureQuality", std::to_string(p->texture));
    set_setting_value(*text, "ShadowQuality", std::to_string(p->shadow));
    set_setting_value(*text, "MSAA", std::to_string(p->msaa));
    set_setting_value(*text, "GrassQuality", std::to_string(p->grass));
    // FXAA is switched on by every preset.
    set_setting_value(*text, "FXAA_Enabled", "true");
    char density[32];
    // Six decimals: 0.5f is written as 0.500000, 0.0f as 0.000000.
    std::snprintf(density, sizeof density, "%.6f", static_cast<double>(p->city_density));
    set_setting_value(*text, "CityDensity", density);
    if (auto w = replace_with_bytes(host, path, *text); !w) return fail(w.error());
    return std::string(preset);
}

Result<std::uint64_t> apply_graphics_custom(host::Host& host, const std::map<std::string, std::string>& settings) {
    std::vector<std::pair<std::string_view, std::string_view>> known;
    // Unknown names are dropped silently: {MSAA: 2, Foo: 1} applies one and answers 1, even if
    // MSAA is absent from the file.
    for (const auto& [name, value] : settings)
        if (is_known_setting(name)) known.emplace_back(name, value);
    std::string path;
    auto text = preamble(host, path, known);
    if (!text) return fail(text.error());
    for (const auto& [name, value] : known) set_setting_value(*text, name, value);
    if (auto w = replace_with_bytes(host, path, *text); !w) return fail(w.error());
    return static_cast<std::uint64_t>(known.size());
}

Result<void> restore_graphics(host::Host& host) {
    auto path = graphics_settings_path(host);
    if (!path) return fail("Sin ruta de ajustes");
    std::string backup = graphics_backup_path(*path);
    // The backup is copied, not moved, so it stays for a later restore.
    if (!host.exists(backup)) return fail("No hay copia de seguridad para restaurar.");
    return replace_with_copy(host, backup, *path);
}

}  // namespace tolv::graphics
