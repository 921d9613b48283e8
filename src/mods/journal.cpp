#include "mods/journal.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "game/detect.hpp"
#include "host/stored_json.hpp"
#include "host/write_atomic.hpp"
#include "mods/local.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/winpath.hpp"

namespace tolv::mods {
namespace {

using Doc = nlohmann::json;

// Two rels name the same file the way Windows compares names.
std::string rel_key(std::string_view rel) { return winpath::name_key(rel); }

const char* step_name(UndoStep::Kind k) {
    switch (k) {
        case UndoStep::Kind::Restore: return "restore";
        case UndoStep::Kind::Delete: return "delete";
        case UndoStep::Kind::HandOn: return "hand_on";
        case UndoStep::Kind::Drop: return "drop";
    }
    return "";
}

Result<void> write(host::Host& host, std::string_view app, const json::Ordered& doc) {
    if (auto r = host.create_dirs(marker_dir(app)); !r) return fail(r.error().text());
    if (auto r = host::write_file_atomic(host, journal_path(app), json::compact(doc)); !r)
        return fail(r.error().text());
    return {};
}

// --------------------------------------------------------------- reading
// The journal is our own file, but it names paths that are about to be
// deleted or overwritten: it passes the same checks as a manifest record.

const Doc* member(const Doc& o, const char* key, Doc::value_t type) {
    auto it = o.find(key);
    if (it == o.end() || it->type() != type) return nullptr;
    return &*it;
}

std::optional<std::string> text_member(const Doc& o, const char* key) {
    const Doc* v = member(o, key, Doc::value_t::string);
    if (!v) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> bool_member(const Doc& o, const char* key) {
    const Doc* v = member(o, key, Doc::value_t::boolean);
    if (!v) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::size_t> index_member(const Doc& o, const char* key) {
    const Doc* v = member(o, key, Doc::value_t::number_unsigned);
    if (!v) return std::nullopt;
    return v->get<std::size_t>();
}

std::optional<InstallJournal> read_install(const Doc& doc) {
    InstallJournal j;
    auto id = text_member(doc, "id");
    auto dest = text_member(doc, "dest");
    const Doc* files = member(doc, "files", Doc::value_t::array);
    const Doc* dirs = member(doc, "dirs", Doc::value_t::array);
    if (!id || !dest || !files || !dirs || !is_plain_folder_name(*id) || !is_allowed_dest(*dest)) return std::nullopt;
    j.id = std::move(*id);
    j.dest = std::move(*dest);
    for (const auto& f : *files) {
        if (!f.is_object()) return std::nullopt;
        auto rel = text_member(f, "rel");
        auto existed = bool_member(f, "existed");
        if (!rel || !existed || !is_safe_rel(j.dest, *rel)) return std::nullopt;
        j.files.push_back({std::move(*rel), *existed});
    }
    for (const auto& d : *dirs) {
        if (!d.is_string() || !is_safe_rel(j.dest, d.get<std::string>())) return std::nullopt;
        j.dirs.push_back(d.get<std::string>());
    }
    return j;
}

std::optional<RemovalJournal> read_removal(const Doc& doc) {
    RemovalJournal j;
    auto id = text_member(doc, "id");
    auto dest = text_member(doc, "dest");
    auto keep = bool_member(doc, "keep_backups");
    const Doc* steps = member(doc, "steps", Doc::value_t::array);
    const Doc* manifest = member(doc, "manifest", Doc::value_t::object);
    if (!id || !dest || !keep || !steps || !manifest) return std::nullopt;
    auto mods = parse_manifest(json::compact(*manifest));
    if (!mods) return std::nullopt;
    j.id = std::move(*id);
    j.dest = std::move(*dest);
    j.keep_backups = *keep || !is_plain_folder_name(j.id);
    if (doc.contains("shared_backups")) {
        auto shared = bool_member(doc, "shared_backups");
        if (!shared) return std::nullopt;
        j.shared_backups = *shared;
    }
    j.mods = std::move(*mods);
    for (const auto& s : *steps) {
        if (!s.is_object()) return std::nullopt;
        auto kind = text_member(s, "do");
        if (!kind) return std::nullopt;
        UndoStep step;
        if (*kind == "restore") step.kind = UndoStep::Kind::Restore;
        else if (*kind == "delete") step.kind = UndoStep::Kind::Delete;
        else if (*kind == "hand_on") step.kind = UndoStep::Kind::HandOn;
        else if (*kind == "drop") step.kind = UndoStep::Kind::Drop;
        else return std::nullopt;
        if (step.kind != UndoStep::Kind::Drop) {
            auto rel = text_member(s, "rel");
            if (!rel || !is_allowed_dest(j.dest) || !is_safe_rel(j.dest, *rel)) return std::nullopt;
            step.rel = std::move(*rel);
        }
        if (step.kind == UndoStep::Kind::HandOn || step.kind == UndoStep::Kind::Drop) {
            auto mod = index_member(s, "mod");
            auto file = index_member(s, "file");
            if (!mod || !file || *mod >= j.mods.size() || *file >= j.mods[*mod].files.size()) return std::nullopt;
            const InstalledMod& next = j.mods[*mod];
            if (!is_safe_record(next) || !is_safe_rel(next.dest, next.files[*file].rel)) return std::nullopt;
            step.mod = *mod;
            step.file = *file;
        }
        if (step.kind == UndoStep::Kind::HandOn) {
            auto was = bool_member(s, "was");
            if (!was) return std::nullopt;
            step.was = *was;
        }
        j.steps.push_back(std::move(step));
    }
    return j;
}

// ---------------------------------------------------------------- undoing

void clear_scratch(host::Host& host, std::string_view app) {
    (void)host.remove_tree(winpath::join(marker_dir(app), "_tmp_install"));
    (void)host.remove_tree(local_scratch_dir(app));
}

bool absent(host::Host& host, std::string_view path) { return !host.symlink_metadata(path); }

host::HStatus make_parent(host::Host& host, std::string_view path) {
    auto p = winpath::parent(path);
    if (!p || p->empty()) return {};
    return host.create_dirs(*p);
}

// The part's name is fixed per slot, so the next command can find what a
// kill left beside any file its journal names (and a step run again
// clears it first).
std::string part_name(std::size_t slot) {
    return slot == 0 ? std::string("~saving-part") : "~saving-part-" + std::to_string(slot);
}

std::string part_beside(std::string_view path, std::size_t slot) {
    auto folder = winpath::parent(path);
    return winpath::join(folder ? *folder : std::string(), part_name(slot));
}

// Puts a saved copy back over its file. On one volume that takes no room
// (see link_or_copy_atomic), and the saved copy stays where it is, so the
// step can run again and a missing saved copy still means one that never
// was.
host::HStatus put_back(host::Host& host, std::string_view bak, std::string_view dst) {
    return host::link_or_copy_atomic(host, bak, dst, part_beside(dst, 0));
}

// The folders of files a journal names, each once however it is spelled
// (keyed as Windows compares names); a killed copy may have left its part
// in any of them.
class PartFolders {
public:
    void add_folder_of(std::string_view path) {
        if (auto folder = winpath::parent(path)) folders_.try_emplace(winpath::name_key(*folder), std::move(*folder));
    }
    void remove_parts(host::Host& host) const {
        for (const auto& [key, f] : folders_)
            for (std::size_t slot = 0; slot < kCopySlots; ++slot)
                (void)host.remove_file(winpath::join(f, part_name(slot)));
    }

private:
    std::unordered_map<std::string, std::string> folders_;
};

std::string restore_failed(std::string_view rel, const host::OsError& e, std::string_view bak) {
    return "No se pudo restaurar " + std::string(rel) + ": " + e.text() + ". Tu archivo original sigue guardado en " +
           shown_folder(bak) + ".";
}

// Both files hold the same bytes (a copy that failed may have had nothing
// left to do).
bool same_content(host::Host& host, std::string_view a, std::string_view b) {
    auto fa = host.open_read(a);
    auto fb = host.open_read(b);
    if (!fa || !fb || (*fa)->size() != (*fb)->size()) return false;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    for (std::uint64_t off = 0; off < (*fa)->size();) {
        auto na = (*fa)->read_at(off, ba.data(), ba.size());
        auto nb = (*fb)->read_at(off, bb.data(), bb.size());
        if (!na || !nb || *na != *nb || *na == 0 || std::memcmp(ba.data(), bb.data(), *na) != 0) return false;
        off += *na;
    }
    return true;
}

}  // namespace

host::HStatus copy_beside(host::Host& host, std::string_view from, std::string_view to, std::size_t slot) {
    return host::copy_file_atomic(host, from, to, part_beside(to, slot));
}

std::expected<void, RollbackFailure> roll_back_install(host::Host& host, std::string_view app,
                                                       const InstallJournal& j) {
    const std::string b = backup_dir(app, j.id);
    // Every file is tried; while one could not be put right, the saved
    // copies and the journal stay for the next try. A full disk is told
    // before any other failure: it is the one the player can mend.
    std::optional<RollbackFailure> first;
    auto failed = [&](const host::OsError& e, std::string told) {
        const bool no_space = host::classify(e) == host::ErrKind::NoSpace;
        if (!first || (no_space && !first->no_space))
            first = RollbackFailure{no_space ? told : e.text(), no_space, std::move(told)};
    };
    // What the install added goes first: that frees the room a copy back
    // from another volume needs.
    for (const auto& f : j.files) {
        if (f.existed) continue;
        const std::string dst = winpath::join(app, f.rel);
        if (auto r = host.remove_file(dst); !r && !absent(host, dst))
            failed(r.error(), "No se pudo quitar " + f.rel + ": " + r.error().text() + ".");
    }
    for (const auto& f : j.files) {
        if (!f.existed) continue;
        // No saved copy: the install had not reached this file.
        const std::string bak = winpath::join(b, f.rel);
        if (!host.metadata(bak)) continue;
        // The player may have deleted a folder on the way since.
        const std::string dst = winpath::join(app, f.rel);
        auto r = make_parent(host, dst);
        if (r) r = put_back(host, bak, dst);
        if (!r && !same_content(host, bak, dst)) failed(r.error(), restore_failed(f.rel, r.error(), bak));
    }
    if (first) return std::unexpected(std::move(*first));
    if (auto r = host.remove_tree(b); !r && !absent(host, b))
        return std::unexpected(RollbackFailure{r.error().text(), false, {}});
    // Deepest first; a folder that holds something else stays.
    for (auto it = j.dirs.rbegin(); it != j.dirs.rend(); ++it) (void)host.remove_dir(winpath::join(app, *it));
    return {};
}

namespace {

// The install's record is in the manifest exactly as planned.
bool committed(host::Host& host, std::string_view app, const InstallJournal& j) {
    for (const auto& m : load_manifest(host, app)) {
        if (m.id != j.id || m.dest != j.dest || m.files.size() != j.files.size()) continue;
        bool same = true;
        for (std::size_t i = 0; same && i < j.files.size(); ++i)
            same = m.files[i].rel == j.files[i].rel && m.files[i].backed_up == j.files[i].existed;
        if (same) return true;
    }
    return false;
}

}  // namespace

std::string journal_path(std::string_view app) { return winpath::join(marker_dir(app), "journal.json"); }

Result<void> write_journal(host::Host& host, std::string_view app, const InstallJournal& j) {
    json::Ordered doc = json::Ordered::object();
    doc["op"] = "install";
    doc["id"] = j.id;
    doc["dest"] = j.dest;
    json::Ordered files = json::Ordered::array();
    for (const auto& f : j.files) files.push_back(json::Ordered{{"rel", f.rel}, {"existed", f.existed}});
    doc["files"] = std::move(files);
    doc["dirs"] = j.dirs;
    return write(host, app, doc);
}

Result<void> write_journal(host::Host& host, std::string_view app, const RemovalJournal& j) {
    json::Ordered doc = json::Ordered::object();
    doc["op"] = "remove";
    doc["id"] = j.id;
    doc["dest"] = j.dest;
    doc["keep_backups"] = j.keep_backups;
    doc["shared_backups"] = j.shared_backups;
    json::Ordered steps = json::Ordered::array();
    for (const auto& s : j.steps) {
        json::Ordered o = json::Ordered::object();
        o["do"] = step_name(s.kind);
        if (s.kind != UndoStep::Kind::Drop) o["rel"] = s.rel;
        if (s.kind == UndoStep::Kind::HandOn || s.kind == UndoStep::Kind::Drop) {
            o["mod"] = s.mod;
            o["file"] = s.file;
        }
        if (s.kind == UndoStep::Kind::HandOn) o["was"] = s.was;
        steps.push_back(std::move(o));
    }
    doc["steps"] = std::move(steps);
    json::Ordered list = json::Ordered::array();
    for (const auto& m : j.mods) list.push_back(to_json(m));
    doc["manifest"] = json::Ordered{{"mods", std::move(list)}};
    return write(host, app, doc);
}

void clear_journal(host::Host& host, std::string_view app) { (void)host.remove_file(journal_path(app)); }

RemovalJournal plan_removal(host::Host& host, std::string_view app, std::vector<InstalledMod> mods,
                            std::size_t index) {
    RemovalJournal j;
    InstalledMod mod = std::move(mods[index]);
    mods.erase(mods.begin() + static_cast<std::ptrdiff_t>(index));
    j.id = mod.id;
    j.dest = mod.dest;
    // A record that fails the checks may point anywhere: nothing is done for
    // it, its saved copies included.
    if (!is_safe_record(mod)) {
        j.keep_backups = true;
        j.mods = std::move(mods);
        return j;
    }
    const std::string b = backup_dir(app, mod.id);
    // A record whose id names the same folder (case, a trailing dot) has the
    // same backup folder: whose copy lies there for a path both list cannot
    // be told, so such a path is left as it stands, and the folder goes
    // whole to the kept folder.
    std::unordered_set<std::string> shared;
    const std::string folder = backup_key(mod.id);
    for (const auto& m : mods) {
        if (m.id == mod.id || backup_key(m.id) != folder) continue;
        j.shared_backups = true;
        for (const auto& f : m.files) shared.insert(rel_key(f.rel));
    }
    // Who replaced each file next: the first later mod that lists it.
    std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> owners;
    for (std::size_t mi = index; mi < mods.size(); ++mi) {
        if (!is_safe_record(mods[mi])) continue;
        for (std::size_t fi = 0; fi < mods[mi].files.size(); ++fi)
            if (is_safe_rel(mods[mi].dest, mods[mi].files[fi].rel))
                owners.try_emplace(rel_key(mods[mi].files[fi].rel), mi, fi);
    }
    std::unordered_set<std::string> seen;
    for (const auto& f : mod.files) {
        if (!is_safe_rel(mod.dest, f.rel)) continue;
        // A path listed twice was placed once; its first entry tells.
        const std::string key = rel_key(f.rel);
        if (!seen.insert(key).second || shared.count(key)) continue;
        if (auto it = owners.find(key); it != owners.end()) {
            // What stood before this mod is now what stands before the next
            // owner: hand the saved copy on (or the absence of one).
            const auto [mi, fi] = it->second;
            InstalledFile& next = mods[mi].files[fi];
            if (f.backed_up) {
                if (host.metadata(winpath::join(b, f.rel))) {
                    j.steps.push_back({UndoStep::Kind::HandOn, f.rel, mi, fi, next.backed_up});
                    next.backed_up = true;
                }
            } else {
                j.steps.push_back({UndoStep::Kind::Drop, {}, mi, fi, false});
                next.backed_up = false;
            }
            continue;
        }
        j.steps.push_back({f.backed_up ? UndoStep::Kind::Restore : UndoStep::Kind::Delete, f.rel, 0, 0, false});
    }
    j.mods = std::move(mods);
    return j;
}

Result<RemovalOutcome> carry_out(host::Host& host, std::string_view app, RemovalJournal j) {
    const std::string b = backup_dir(app, j.id);
    RemovalOutcome out;
    // Every step can run again: a saved copy stays until the very end, or
    // has gone where it was handed on. Every step is tried; while one could
    // not be done, nothing is recorded and the journal stays, so the next
    // mod command finishes the work once it can be done (room made on a
    // full disk): a file is never left cut short, nor a saved copy lost.
    // What stands at a saved copy's path and is no file can never be put
    // back: the file stays as the mod left it, and the backup folder stays.
    std::optional<std::string> first_err;
    auto failed = [&](std::string e) {
        if (!first_err) first_err = std::move(e);
    };
    bool keep = j.keep_backups;
    auto step = [&](const UndoStep& s) {
        switch (s.kind) {
            case UndoStep::Kind::Restore: {
                const std::string bak = winpath::join(b, s.rel);
                auto saved = host.metadata(bak);
                if (!saved || !saved->is_file) {
                    ++out.not_restored;
                    keep = keep || saved.has_value();
                    break;
                }
                const std::string dst = winpath::join(app, s.rel);
                auto r = make_parent(host, dst);
                if (r) r = put_back(host, bak, dst);
                if (!r) failed(restore_failed(s.rel, r.error(), bak));
                break;
            }
            case UndoStep::Kind::Delete:
                (void)host.remove_file(winpath::join(app, s.rel));
                break;
            case UndoStep::Kind::HandOn: {
                const std::string bak = winpath::join(b, s.rel);
                auto saved = host.metadata(bak);
                if (!saved) break;  // handed on already, or before the backups went
                InstalledFile& next = j.mods[s.mod].files[s.file];
                if (!saved->is_file) {
                    keep = true;
                    next.backed_up = s.was;
                    break;
                }
                const std::string next_bak = winpath::join(backup_dir(app, j.mods[s.mod].id), next.rel);
                // Moved, not copied: both lie in the backups folder, so it
                // takes no room and is one step.
                auto r = make_parent(host, next_bak);
                if (r) r = host.rename(bak, next_bak);
                if (!r && host::classify(r.error()) == host::ErrKind::CrossDevice) r = copy_beside(host, bak, next_bak);
                if (!r)
                    failed("No se pudo pasar la copia de seguridad de " + s.rel + " a " + shown_folder(next_bak) +
                           ": " + r.error().text() + ". Tu archivo original sigue guardado en " + shown_folder(bak) +
                           ".");
                break;
            }
            case UndoStep::Kind::Drop: {
                const InstalledMod& next = j.mods[s.mod];
                (void)host.remove_file(winpath::join(backup_dir(app, next.id), next.files[s.file].rel));
                break;
            }
        }
    };
    // The steps that free room (files the mod added, saved copies no one
    // needs) go first, so a copy back from another volume finds it.
    auto frees_room = [](const UndoStep& s) {
        return s.kind == UndoStep::Kind::Delete || s.kind == UndoStep::Kind::Drop;
    };
    for (const auto& s : j.steps)
        if (frees_room(s)) step(s);
    for (const auto& s : j.steps)
        if (!frees_room(s)) step(s);
    if (first_err) return fail(std::move(*first_err));
    if (auto r = save_manifest(host, app, j.mods); !r) return fail(r.error());
    if (j.shared_backups && !j.keep_backups) {
        if (host.symlink_metadata(b)) {
            auto kept = set_backups_aside(host, app, j.id);
            out.kept = kept ? *kept : b;
        }
    } else if (!keep) {
        (void)host.remove_tree(b);
    }
    clear_journal(host, app);
    return out;
}

Result<std::string> set_backups_aside(host::Host& host, std::string_view app, std::string_view id) {
    // Named by the id as the backup folder is: read as a folder on the way.
    const std::string base = winpath::join_all(marker_dir(app), "kept", id);
    std::string kept = base + '\\';
    for (int n = 2; host.symlink_metadata(kept); ++n) kept = base + " (" + std::to_string(n) + ")\\";
    (void)make_parent(host, kept);
    if (auto r = host.rename(backup_dir(app, id), kept); !r) return fail(r.error().text());
    return shown_folder(kept);
}

Result<std::unique_ptr<host::FileLock>> lock_mod_folder(host::Host& host, std::string_view app) {
    if (auto r = host.create_dirs(marker_dir(app)); !r) return fail(r.error().text());
    return json::take_lock(host, winpath::join(marker_dir(app), "mods.lock"), json::LockWait::Wait);
}

void finish_interrupted_at_start(host::Host& host) {
    auto app = game::fivem_app_dir(host);
    if (!app) return;
    // Nothing to do is the common case: no lock, and no marker folder made.
    if (!host.symlink_metadata(journal_path(*app))) return;
    // Nobody is there to be told of a rollback given up: that is left to the
    // next mod command.
    auto lock = lock_mod_folder(host, *app);
    if (lock) (void)finish_interrupted(host, *app, GiveUp::No);
}

namespace {

// Journals hold a manifest: the same bounds.
constexpr json::Bounds kJournalBounds{std::size_t{64} << 20, 32};

// Nothing in a damaged journal can be trusted, so nothing is done for it;
// it stays for the player under a name that says what it is.
Result<void> set_journal_aside(host::Host& host, std::string_view app, const json::StoredText& read,
                               const std::string& why) {
    clear_scratch(host, app);
    auto aside = json::set_aside_damaged(host, journal_path(app), read);
    if (!aside) return fail("su registro estaba dañado (" + why + ") y " + aside.error() + ". No tocamos tus archivos.");
    return fail("su registro estaba dañado (" + why + "). Lo apartamos en " + *aside + " sin tocar tus archivos.");
}

// What a killed copy left beside the files a journal names goes before the
// journal is carried out, however that ends.
void remove_parts(host::Host& host, std::string_view app, const InstallJournal& j) {
    PartFolders folders;
    for (const auto& f : j.files) folders.add_folder_of(winpath::join(app, f.rel));
    folders.remove_parts(host);
}

void remove_parts(host::Host& host, std::string_view app, const RemovalJournal& j) {
    PartFolders folders;
    for (const auto& s : j.steps) {
        if (s.kind == UndoStep::Kind::Restore) folders.add_folder_of(winpath::join(app, s.rel));
        if (s.kind == UndoStep::Kind::HandOn) {
            const InstalledMod& next = j.mods[s.mod];
            folders.add_folder_of(winpath::join(backup_dir(app, next.id), next.files[s.file].rel));
        }
    }
    folders.remove_parts(host);
}

// A rollback that cannot be done must not block every later command: its
// saved originals go to the kept folder and the journal goes. Should even
// that fail, the journal stays, so nothing saved is lost.
Result<void> give_up_install(host::Host& host, std::string_view app, const InstallJournal& j, const std::string& err) {
    const std::string b = backup_dir(app, j.id);
    std::string where = "No quedaba ninguna copia de tus archivos originales por poner en su sitio.";
    if (host.symlink_metadata(b)) {
        auto kept = set_backups_aside(host, app, j.id);
        if (!kept) return fail(err);
        where = "Guardamos las copias de tus archivos originales en " + *kept + ".";
    }
    clear_journal(host, app);
    clear_scratch(host, app);
    return fail(err + ". " + where);
}

}  // namespace

Result<void> finish_interrupted(host::Host& host, std::string_view app, GiveUp give_up,
                                std::optional<FinishedRemoval>* finished) {
    using State = json::StoredText::State;
    auto stored = json::read_stored(host, journal_path(app), kJournalBounds);
    switch (stored.state) {
        case State::Absent: clear_scratch(host, app); return {};
        case State::Unreadable: return fail("no pudimos leer su registro " + journal_path(app) + ": " + stored.reason);
        case State::Damaged: return set_journal_aside(host, app, stored, stored.reason);
        case State::Read: break;
    }
    bool ok = false;
    const Doc doc = json::parse(stored.text, &ok);
    if (!ok) return set_journal_aside(host, app, stored, "no es JSON válido");
    const auto op = doc.is_object() ? text_member(doc, "op") : std::nullopt;
    // A journal that is ours is carried out, and deleted or rewritten on the
    // way: it is not held open meanwhile.
    if (op == "install") {
        if (auto j = read_install(doc)) {
            stored.file.reset();
            remove_parts(host, app, *j);
            if (!committed(host, app, *j)) {
                if (auto r = roll_back_install(host, app, *j); !r) {
                    if (r.error().no_space || give_up == GiveUp::No) return fail(r.error().text);
                    return give_up_install(host, app, *j, r.error().text);
                }
            }
            clear_journal(host, app);
            clear_scratch(host, app);
            return {};
        }
    } else if (op == "remove") {
        if (auto j = read_removal(doc)) {
            stored.file.reset();
            remove_parts(host, app, *j);
            FinishedRemoval done{j->id, j->shared_backups, {}};
            auto r = carry_out(host, app, std::move(*j));
            if (!r) return fail(r.error());
            done.outcome = std::move(*r);
            if (finished) *finished = std::move(done);
            clear_scratch(host, app);
            return {};
        }
    }
    return set_journal_aside(host, app, stored, "no es un registro de esta aplicación");
}

}  // namespace tolv::mods
