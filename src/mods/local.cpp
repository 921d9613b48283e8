/*
 * Turns a path the player chose (a folder, a .zip or .oiv archive, or any other single file) into
 * a folder of files that can be analysed and installed. prepare_local_source reads a folder where
 * it lies, or unpacks or copies into the scratch folder, which it empties first. walk_tree lists
 * the files, classify_mod_files picks a destination from their names, and install_local_mod hands
 * them to install_mod_files under an id built by mod_slug. Both entry points take the mod lock and
 * call finish_interrupted before touching the scratch folder, because installs use the same
 * folder.
 */
#include "mods/local.hpp"

#include <algorithm>

#include "game/detect.hpp"
#include "game/process.hpp"
#include "mods/extract.hpp"
#include "mods/install.hpp"
#include "mods/journal.hpp"
#include "mods/records.hpp"
#include "util/text.hpp"
#include "util/winpath.hpp"

namespace tolv::mods {
namespace {

// Byte-wise and case-sensitive; callers pass lowercased names.
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
// substr clamps to the string's length, so a string shorter than the prefix compares unequal
// instead of throwing.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string local_scratch_dir(std::string_view app) { return winpath::join(marker_dir(app), "_tmp_local"); }

// "C:\mods\pack.v2.zip" gives "pack.v2", while ".hidden" stays ".hidden" because a dot at position
// 0 is not an extension.
std::string file_stem(std::string_view path) {
    const std::string_view name = winpath::file_name(path);
    if (name.empty()) return "mod";
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(name);
    return std::string(name.substr(0, dot));
}

// Removes the scratch folder together with everything in it; whatever remove_tree answers is not
// passed on.
void clear_local_tmp(host::Host& host, std::string_view app) { (void)host.remove_tree(local_scratch_dir(app)); }

// src starts with root set to the path itself and is_temp false, which is exactly what a folder
// returns.
Result<LocalSource> prepare_local_source(host::Host& host, std::string_view path, std::string_view app) {
    LocalSource src{file_stem(path), std::string(path), false};
    // A folder is used where it lies and nothing is copied. An empty path skips this check and
    // then fails below at file_name.
    if (auto m = host.metadata(path); !path.empty() && m && m->is_dir) return src;

    // Lowercased, so "PACK.ZIP" counts as an archive too.
    const std::string ext = text::lower(winpath::extension(path));
    const std::string scratch = local_scratch_dir(app);
    // Emptied before it is filled, so files left by an earlier source cannot mix into this one.
    clear_local_tmp(host, app);
    if (auto r = host.create_dirs(scratch); !r) return fail(r.error().text());
    src.is_temp = true;

    if (ext == "zip" || ext == "oiv") {
        // Read in place rather than whole into memory: the archive may be
        // larger than the memory the launcher can have.
        auto file = host.open_read(path);
        if (!file) return fail(file.error().text());
        HostFileSource archive(std::move(*file));
        if (auto r = extract_zip(host, archive, scratch); !r) return fail(r.error());
        // When the archive has a top-level "content" folder, only that folder becomes the root;
        // otherwise the whole unpacked tree is.
        const std::string content = winpath::join(scratch, "content");
        auto m = host.metadata(content);
        src.root = m && m->is_dir ? content : scratch;
        return src;
    }
    // Any other file is copied under its own name, so a lone .rpf or .asi becomes a one-file tree
    // that the classifier judges by its name.
    const std::string_view last = winpath::file_name(path);
    if (last.empty()) return fail("Archivo inválido.");
    if (auto r = host.copy_file(path, winpath::join(scratch, last)); !r) return fail(r.error().text());
    src.root = scratch;
    return src;
}

// Flags accumulate over all files, and the result follows a fixed precedence (citizen, then
// plugins, then rpf) whatever the file order. For example, a pack holding "x.rpf" and
// "ReShade.ini" is classed as plugins.
std::pair<std::string, std::string> classify_mod_files(const std::vector<std::string>& files) {
    bool citizen = false, plugins = false, rpf = false;
    for (const auto& p : files) {
        const std::string file = text::lower(winpath::file_name(p));
        std::string full = text::lower(p);
        // Separators are unified so the "\citizen\" search also matches paths written with forward
        // slashes.
        std::replace(full.begin(), full.end(), '/', '\\');
        if (ends_with(file, ".asi") || file == "dxgi.dll" || file == "d3d11.dll" || starts_with(file, "reshade") ||
            full.find("reshade-shaders") != std::string::npos)
            plugins = true;
        if (file == "visualsettings.dat" || starts_with(file, "timecycle_mods") ||
            full.find("\\citizen\\") != std::string::npos)
            citizen = true;
        if (ends_with(file, ".rpf")) rpf = true;
    }
    if (citizen) return {"citizen", "Citizen / datos del cliente"};
    if (plugins) return {"plugins", "ReShade o plugin"};
    if (rpf) return {"mods", "Pack RPF (gráficos, vehículos, texturas…)"};
    return {"unknown", "No identificado"};
}

// Each code point yields one character: ASCII letters are lowered, digits are kept, and everything
// else becomes '-'. For example, "Año 2!" gives "a-o-2-", which is trimmed to "a-o-2". Inner runs
// of dashes are not collapsed.
std::string mod_slug(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto b = static_cast<unsigned char>(name[i]);
        // A multi-byte character has already produced its dash from its lead byte.
        if ((b & 0xC0) == 0x80) continue;  // continuation byte: its code point is already counted
        if (b >= 'A' && b <= 'Z') {
            out.push_back(static_cast<char>(b - 'A' + 'a'));
        } else if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
            out.push_back(static_cast<char>(b));
        } else {
            out.push_back('-');
        }
    }
    const auto first = out.find_first_not_of('-');
    // A name with no letters or digits, or an empty one, falls back to "mod".
    if (first == std::string::npos) return "mod";
    const auto last = out.find_last_not_of('-');
    return out.substr(first, last - first + 1);
}

Result<LocalModAnalysis> analyze_local_mod(host::Host& host, std::string_view path) {
    auto app = game::fivem_app_dir(host);
    if (!app) return fail("No encontramos tu instalación de FiveM.");
    // The scratch folder is shared with installs: one command at a time.
    // Only the player's files are read here, so what a killed command left
    // is put right when it can be, and the analysis goes on either way.
    auto lock = lock_mod_folder(host, *app);
    if (!lock) return fail(lock.error());
    (void)finish_interrupted(host, *app, GiveUp::No);
    auto src = prepare_local_source(host, path, *app);
    if (!src) return fail(src.error());
    const auto tree = walk_tree(host, src->root);
    // The scratch folder is cleared before the refusal check, so a refused tree leaves it empty
    // too.
    if (src->is_temp) clear_local_tmp(host, *app);
    if (tree.refused) return fail(*tree.refused);
    auto [dest, kind] = classify_mod_files(tree.files);
    const bool known = dest != "unknown";
    return LocalModAnalysis{src->name, std::move(dest), std::move(kind), tree.files.size(), known};
}

Result<std::string> install_local_mod(host::Host& host, std::string_view path,
                                      const std::optional<std::string>& dest_override) {
    // Checked before the lock is taken, so a running game stops the install without waiting.
    if (game::is_fivem_running(host)) return fail("Cierra FiveM antes de instalar mods.");
    auto app = game::fivem_app_dir(host);
    if (!app) return fail("No encontramos tu instalación de FiveM.");
    auto lock = lock_mod_folder(host, *app);
    if (!lock) return fail(lock.error());
    // Uses the default GiveUp::Yes. Any failure that must be told to the player stops this
    // install.
    if (auto r = finish_interrupted(host, *app); !r) return fail(interrupted_text(r.error()));
    auto src = prepare_local_source(host, path, *app);
    if (!src) return fail(src.error());
    // One walk serves the classification and the install.
    auto tree = walk_tree(host, src->root);
    if (tree.refused) {
        if (src->is_temp) clear_local_tmp(host, *app);
        return fail(*tree.refused);
    }
    const auto detected = classify_mod_files(tree.files).first;
    // A valid override wins over detection; anything outside mods, plugins and citizen is ignored.
    // For example, an override "plugins" on a detected "mods" installs to plugins.
    const std::string dest = dest_override && is_allowed_dest(*dest_override) ? *dest_override : detected;
    if (dest == "unknown") {
        if (src->is_temp) clear_local_tmp(host, *app);
        return fail("No pudimos deducir dónde va este mod. Elige el destino a mano (mods, plugins o citizen).");
    }
    // Sources with the same name get the same id; for example, "Pack Año.zip" gives
    // "local-pack-a-o".
    const std::string id = "local-" + mod_slug(src->name);
    // What lies in the scratch folder is ours to move; a folder of the
    // player's is only read.
    const ModSource from{src->root, src->is_temp ? Placing::Move : Placing::Copy, std::move(tree)};
    auto n = install_mod_files(host, *app, from, dest, id, src->name, "local");
    if (!n) return fail(n.error());
    if (src->is_temp) clear_local_tmp(host, *app);
    return "«" + src->name + "» instalado — " + std::to_string(*n) + " archivo(s) en " + dest +
           "\\ con copia de seguridad. Limpia la caché en «Optimizar» para que FiveM lo cargue.";
}

// Field names here are the keys the analysis answers with.
json::Ordered to_json(const LocalModAnalysis& a) {
    json::Ordered o = json::Ordered::object();
    o["name"] = a.name;
    o["dest"] = a.dest;
    o["kind"] = a.kind;
    o["file_count"] = a.file_count;
    o["known"] = a.known;
    return o;
}

}  // namespace tolv::mods
