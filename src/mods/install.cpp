#include "mods/install.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "game/detect.hpp"
#include "game/process.hpp"
#include "host/write_atomic.hpp"
#include "mods/journal.hpp"
#include "util/text.hpp"
#include "util/winpath.hpp"

namespace tolv::mods {
namespace {

// The part of `path` below `root`, or none when it does not lie under it.
std::optional<std::string> relative_under(std::string_view root, std::string_view path) {
    if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return std::nullopt;
    std::string_view rest = path.substr(root.size());
    if (!root.empty() && !winpath::is_sep(root.back())) {
        if (rest.empty() || !winpath::is_sep(rest.front())) return std::nullopt;
    }
    while (!rest.empty() && winpath::is_sep(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

std::string backslashes(std::string s) {
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

// Two rels name the same file the way Windows compares names.
std::string rel_key(std::string_view rel) { return winpath::name_key(rel); }

bool lands_in_game_folder(std::string_view dst) {
    const std::string t = backslashes(text::lower(dst));
    return t.find("\\game\\") != std::string::npos ||
           (t.size() >= 5 && t.compare(t.size() - 5, 5, "\\game") == 0);
}

// Each thread copies beside its files under a slot of its own.
constexpr std::size_t kMaxCopyThreads = kCopySlots;
constexpr std::size_t kParallelFrom = 32;

// Parent folders made during one install, so a pack of thousands of files
// does not ask for the same folder thousands of times. It also remembers
// which folders did not exist before, so a rollback after copies on several
// threads can take back the folders that only later files needed.
class Parents {
public:
    explicit Parents(host::Host& host) : host_(host) {}
    host::HStatus make(std::string_view path) {
        auto p = winpath::parent(path);
        if (!p || p->empty()) return {};
        std::lock_guard lock(mu_);
        if (made_.count(*p)) return {};
        for (auto q = p; q && !q->empty() && !host_.metadata(*q); q = winpath::parent(*q)) fresh_.push_back(*q);
        if (auto r = host_.create_dirs(*p); !r) return r;
        made_.insert(std::move(*p));
        return {};
    }
    // Folders that came in whole with a moved folder.
    void moved_in(const std::vector<std::string>& folders) {
        std::lock_guard lock(mu_);
        for (const auto& f : folders) {
            made_.insert(f);
            fresh_.push_back(f);
        }
    }
    // Call only once no copy runs any more.
    const std::vector<std::string>& fresh() const { return fresh_; }

private:
    host::Host& host_;
    std::mutex mu_;
    std::unordered_set<std::string> made_;
    std::vector<std::string> fresh_;
};

// Two of the files would land on one path, or one where another needs a
// folder (names compared as Windows does): then only the walk's order can
// decide, and the files are placed one after another.
template <class T, class Rel>
bool paths_meet(const std::vector<T>& items, Rel rel) {
    std::unordered_set<std::string> files, dirs;
    for (const auto& it : items) {
        std::string key = rel_key(rel(it));
        for (auto p = winpath::parent(key); p && !p->empty(); p = winpath::parent(*p))
            if (!dirs.insert(*p).second) break;
        if (!files.insert(std::move(key)).second) return true;
    }
    for (const auto& f : files)
        if (dirs.count(f)) return true;
    return false;
}

}  // namespace

std::string interrupted_text(std::string_view e) {
    return "No pudimos terminar una operación de mods interrumpida: " + std::string(e);
}

std::string install_scratch_dir(std::string_view app) { return winpath::join(marker_dir(app), "_tmp_install"); }

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
    std::array<std::uint8_t, 32> out{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr);
    return out;
}

bool sha256_matches(std::string_view expected, std::string_view hex) {
    return expected.size() == hex.size() && text::iequals_ascii(expected, hex);
}

// ------------------------------------------------------------ the install
// install_mod_files runs the steps below in this order; each says what it
// leaves for the next.

namespace {

constexpr std::size_t kNoFolder = SIZE_MAX;
constexpr std::size_t kNoTwin = SIZE_MAX;

// One file of the pack. Tens of thousands of them may be held at once: the
// source path lies in the walk, the new folder in a list of its own.
struct Item {
    const std::string* src;
    std::string dst, rel;
    bool existed = false;  // something stood at dst before the install
    bool save = false;     // first of its path over something: saved before it is replaced
    bool first = false;    // first of its path in the pack
    std::size_t top_new = kNoFolder;  // in new_folders: the outermost folder on the way that did not stand
    std::size_t next_twin = kNoTwin;  // the next item of the same path
};

// What one install will do, settled before its first change.
struct Plan {
    std::vector<Item> items;
    std::vector<std::string> new_folders;
    InstallJournal journal;  // one entry per item, in the same order
};

// How placing one file ended.
struct Outcome {
    bool done = false;
    bool backed_up = false;
    bool wrote = false;  // something of ours may stand at its path
    std::optional<std::string> err;
};

// Step 1. An earlier install of the same id is undone and unrecorded; an id
// that names another record's backup folder is refused before this step
// changes anything (the target folder, made before it, stays).
Result<void> undo_earlier_install(host::Host& host, std::string_view app, std::string_view id) {
    auto mods = load_manifest(host, app);
    // An id naming the same folder would share that record's backup
    // folder, and the two could no longer tell their saved copies apart.
    if (auto t = folder_twin(mods, id)) {
        const std::string why = text::names_equal(mods[*t].id, id)
                                    ? "que solo se diferencia de «" + std::string(id) + "» en mayúsculas y minúsculas"
                                    : "que para Windows es el mismo nombre de carpeta que «" + std::string(id) + "»";
        return fail("Ya tienes instalado «" + mods[*t].name + "» con el id «" + mods[*t].id + "», " + why +
                    ". Desinstálalo antes de instalar este mod.");
    }
    auto it = std::find_if(mods.begin(), mods.end(), [&](const InstalledMod& m) { return m.id == id; });
    if (it == mods.end()) return {};
    const auto pos = static_cast<std::size_t>(it - mods.begin());
    auto plan = plan_removal(host, app, std::move(mods), pos);
    if (auto r = write_journal(host, app, plan); !r) return fail(r.error());
    if (auto r = carry_out(host, app, std::move(plan)); !r) return fail(r.error());
    return {};
}

// Step 2. The files to place, in walk order, with the skips applied (outside
// the source or the target, "..", a folder named game). Asks nothing of the
// disk.
std::vector<Item> files_to_place(const FileTree& tree, std::string_view root, std::string_view target,
                                 std::string_view app) {
    std::vector<Item> items;
    for (const auto& p : tree.files) {
        auto r0 = relative_under(root, p);
        if (!r0) continue;
        const auto parts = winpath::components(*r0);
        if (std::find(parts.begin(), parts.end(), std::string_view("..")) != parts.end()) continue;
        std::string dst = winpath::join(target, *r0);
        if (!winpath::is_within(target, dst)) continue;
        if (lands_in_game_folder(dst)) continue;
        auto rel = relative_under(app, dst);
        if (!rel) continue;
        items.push_back({&p, std::move(dst), backslashes(std::move(*rel)), false, false, false, kNoFolder});
    }
    return items;
}

// Step 3. What stood at each path, decided once, before anything is placed:
// a file the pack itself holds twice is saved at most once, and never as
// the pack's own first copy. Fills the journal's files and the folders the
// install may make, and, for a move, the new folders that may come whole.
void find_what_stood(host::Host& host, std::string_view app, std::string_view target, Placing placing, Plan& plan) {
    struct Path {
        bool stood = false;
        std::size_t last = 0;  // its latest item so far
    };
    std::unordered_map<std::string, Path> paths;
    std::unordered_map<std::string, bool> folder_stood;  // by name key
    std::unordered_map<std::string, std::size_t> new_folder_at;
    std::vector<std::string> dirs;
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        Item& it = plan.items[i];
        // Folders first: in a folder that is not there, no file is
        // either, and it need not be asked for.
        bool parent_stood = true;
        bool parent = true;
        for (auto p = winpath::parent(it.dst); p && p->size() > target.size(); p = winpath::parent(*p)) {
            auto [f, fresh] = folder_stood.try_emplace(winpath::name_key(*p), false);
            if (fresh) {
                f->second = host.metadata(*p).has_value();
                if (!f->second)
                    if (auto rel = relative_under(app, *p)) dirs.push_back(backslashes(std::move(*rel)));
            }
            if (parent) parent_stood = f->second;
            parent = false;
            if (!fresh || f->second) break;
        }
        auto [pos, first] = paths.try_emplace(rel_key(it.rel), Path{false, i});
        if (first) pos->second.stood = parent_stood && host.metadata(it.dst).has_value();
        else plan.items[std::exchange(pos->second.last, i)].next_twin = i;
        it.existed = pos->second.stood;
        it.save = first && it.existed;
        it.first = first;
        plan.journal.files.push_back({it.rel, it.existed});
        std::optional<std::string> top;
        const bool may_move = placing == Placing::Move;
        for (auto p = winpath::parent(it.dst); may_move && !parent_stood && p && p->size() > target.size();
             p = winpath::parent(*p)) {
            auto f = folder_stood.find(winpath::name_key(*p));
            if (f == folder_stood.end() || f->second) break;
            top = *p;
        }
        if (top) {
            auto [at, fresh] = new_folder_at.try_emplace(*top, plan.new_folders.size());
            if (fresh) plan.new_folders.push_back(std::move(*top));
            it.top_new = at->second;
        }
    }
    std::sort(dirs.begin(), dirs.end(), [](const std::string& x, const std::string& y) { return x.size() < y.size(); });
    plan.journal.dirs = std::move(dirs);
}

// Step 4. What is about to happen goes on disk before the first change.
// Saved copies that no record owns any more (an earlier removal could not
// hand them on) move aside first: this install's backup folder must hold
// only what it saves itself, and nothing saved is ever overwritten.
Result<void> start_journal(host::Host& host, std::string_view app, std::string_view id, const InstallJournal& j) {
    if (host.symlink_metadata(backup_dir(app, id)))
        if (auto r = set_backups_aside(host, app, id); !r) return fail(r.error());
    return write_journal(host, app, j);
}

// Step 5. Each file: its parent folder, a saved copy of what stands there,
// then the file itself, moved or copied (a copy over a file goes beside it
// and is renamed into place, so a failed one leaves that file whole). New
// folders that hold nothing but the pack may move in whole first. Files go
// on several threads when no two of them can meet on one path; a failure
// stops new ones, and each file's outcome says what of it is ours to undo.
// A file found standing where none was planned is saved like the others,
// the journal saying so first.
class Placer {
public:
    Placer(host::Host& host, std::string_view app, const ModSource& source, const FileTree& tree,
           std::string_view target, Plan& plan)
        : host_(host), app_(app), source_(source), tree_(tree), target_(target), backups_(backup_dir(app, plan.journal.id)),
          plan_(plan), items_(plan.items), outcome_(plan.items.size()), parents_(host),
          moving_(source.placing == Placing::Move) {}

    void run() {
        const bool files_meet = paths_meet(items_, [](const Item& it) -> const std::string& { return it.rel; });
        if (moving_.load() && !files_meet) move_whole_folders();
        std::atomic<std::size_t> next{0};
        std::atomic<bool> stop{false};
        auto work = [&](std::size_t slot) {
            for (;;) {
                if (stop.load()) return;
                const std::size_t i = next.fetch_add(1);
                if (i >= items_.size()) return;
                if (outcome_[i].done) continue;
                try {
                    place(i, slot);
                } catch (const std::exception& e) {
                    outcome_[i].err = e.what();
                }
                if (outcome_[i].err) stop.store(true);
            }
        };
        std::size_t threads =
            std::min<std::size_t>(kMaxCopyThreads, std::max(1u, std::thread::hardware_concurrency()));
        if (items_.size() < kParallelFrom || files_meet) threads = 1;
        if (threads == 1) {
            work(0);
        } else {
            std::vector<std::jthread> pool;
            for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work, t);
        }
    }

    // Read only once run() is over.
    const std::vector<Outcome>& outcome() const { return outcome_; }
    const std::vector<std::string>& fresh_folders() const { return parents_.fresh(); }

private:
    enum class Over { Replace, Nothing };

    // A move replaces the file in one step, so the old one stands until the
    // new one is whole. Between two volumes only a copy can do it; a copy
    // over a file goes beside it first (in this thread's slot) and is
    // renamed over it, so a full disk leaves that file as it was.
    host::HStatus put(const std::string& src, const std::string& dst, Over over, std::size_t slot) {
        if (moving_.load()) {
            auto r = over == Over::Replace ? host_.rename(src, dst) : host_.rename_new(src, dst);
            if (r || host::classify(r.error()) != host::ErrKind::CrossDevice) return r;
            moving_.store(false);
        }
        return over == Over::Replace ? copy_beside(host_, src, dst, slot) : host_.copy_file_new(src, dst);
    }

    void place(std::size_t i, std::size_t slot) {
        const Item& it = items_[i];
        Outcome& o = outcome_[i];
        if (auto made = parents_.make(it.dst); !made) {
            o.err = "No se pudo instalar " + it.rel + ": " + made.error().text();
            return;
        }
        bool save = it.save;
        // As the journal says by now: a later item of a path follows its first.
        bool existed = plan_.journal.files[i].existed;
        if (it.first && !it.existed) {
            // Planned as absent: placed only where nothing stands. Something
            // may stand there after all (another program made it, or a
            // lookup met a case-only rename of a folder on the way, which
            // NTFS lookups never see); it is then saved like any file that
            // stood, the journal saying so first, for every item of the path:
            // a later one that still said absent would have the rollback
            // delete the file it had just put back.
            auto c = put(*it.src, it.dst, Over::Nothing, slot);
            if (c) {
                o.done = true;
                return;
            }
            if (host::classify(c.error()) != host::ErrKind::AlreadyExists) {
                o.err = "No se pudo instalar " + it.rel + ": " + c.error().text();
                return;
            }
            std::lock_guard lock(journal_mu_);
            for (std::size_t k = i; k != kNoTwin; k = items_[k].next_twin) plan_.journal.files[k].existed = true;
            if (auto r = write_journal(host_, app_, plan_.journal); !r) {
                o.err = r.error();
                return;
            }
            save = existed = true;
        }
        if (save) {
            // Saved under a name no rel can take, then moved into place: a
            // saved copy in the backup folder is always whole. The folders on
            // the way to the copy make the backup folder too (made as the
            // part's parent, it would lose its trailing dots and spaces).
            const std::string bak = winpath::join(backups_, it.rel);
            const std::string part = winpath::join(backups_, "~saving-" + std::to_string(i));
            if (auto made = parents_.make(bak); !made) {
                o.err = "No se pudo respaldar " + it.rel + ": " + made.error().text();
                return;
            }
            if (auto c = host::copy_file_atomic(host_, it.dst, bak, part); !c) {
                o.err = "No se pudo respaldar " + it.rel + ": " + c.error().text();
                return;
            }
        }
        o.backed_up = existed;
        o.wrote = true;
        if (auto c = put(*it.src, it.dst, Over::Replace, slot); !c) {
            o.err = "No se pudo instalar " + it.rel + ": " + c.error().text();
            return;
        }
        o.done = true;
    }

    // Folders of the source that can move whole: the outermost folder on
    // the way to a file's destination that did not stand, when every file
    // under its source folder goes there and it holds no empty folder and
    // no link. One rename then places them all, with the same result.
    struct Whole {
        std::string src, dst;
        std::vector<std::size_t> items;
    };
    std::vector<Whole> whole_folders() const {
        std::vector<Whole> out;
        std::unordered_map<std::string, std::size_t> by_src;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].top_new == kNoFolder) continue;
            const std::string& top = plan_.new_folders[items_[i].top_new];
            auto rel = relative_under(target_, top);
            if (!rel) continue;
            std::string src = winpath::join(source_.root, *rel);
            auto [pos, fresh] = by_src.try_emplace(src, out.size());
            if (fresh) out.push_back({std::move(src), top, {}});
            out[pos->second].items.push_back(i);
        }
        // The candidate a source path lies in, the folder itself included.
        auto owner = [&](const std::string& path) -> std::optional<std::size_t> {
            for (std::optional<std::string> p = path; p && p->size() > source_.root.size(); p = winpath::parent(*p))
                if (auto f = by_src.find(*p); f != by_src.end()) return f->second;
            return std::nullopt;
        };
        std::vector<std::size_t> files(out.size(), 0);
        for (const auto& f : tree_.files)
            if (auto g = owner(f)) ++files[*g];
        std::vector<char> whole(out.size(), 0);
        for (std::size_t g = 0; g < out.size(); ++g) whole[g] = files[g] == out[g].items.size();
        std::unordered_set<std::string> holding;  // folders with a file of their candidate below them
        for (const auto& w : out)
            for (std::size_t i : w.items)
                for (auto p = winpath::parent(*items_[i].src); p && p->size() >= w.src.size(); p = winpath::parent(*p))
                    if (!holding.insert(*p).second) break;
        for (const auto& d : tree_.folders)
            if (auto g = owner(d); g && !holding.count(d)) whole[*g] = 0;
        for (const auto& l : tree_.links)
            if (auto g = owner(l)) whole[*g] = 0;
        std::vector<Whole> kept;
        for (std::size_t g = 0; g < out.size(); ++g)
            if (whole[g]) kept.push_back(std::move(out[g]));
        return kept;
    }

    void move_whole_folders() {
        for (const auto& g : whole_folders()) {
            if (!parents_.make(g.dst)) continue;  // placed file by file, which answers the failure
            auto r = host_.rename(g.src, g.dst);
            if (!r) {
                if (host::classify(r.error()) == host::ErrKind::CrossDevice) {
                    moving_.store(false);
                    break;
                }
                continue;
            }
            std::vector<std::string> folders;
            std::unordered_set<std::string> seen;
            for (std::size_t i : g.items) {
                outcome_[i].done = true;
                for (auto p = winpath::parent(items_[i].dst); p && p->size() >= g.dst.size(); p = winpath::parent(*p))
                    if (seen.insert(*p).second) folders.push_back(*p);
                    else break;
            }
            parents_.moved_in(folders);
        }
    }

    host::Host& host_;
    std::string_view app_;
    const ModSource& source_;
    const FileTree& tree_;
    std::string_view target_;
    const std::string backups_;
    Plan& plan_;
    const std::vector<Item>& items_;
    std::vector<Outcome> outcome_;
    Parents parents_;
    std::atomic<bool> moving_;
    std::mutex journal_mu_;
};

// Step 6, on a failure. Every file this install placed is undone: what
// stood there comes back from its saved copy, what it added goes.
// `failed`: the first file that failed (the item count when the record
// could not be saved); the folders made for it and for the files before it
// stay, as they would in a run that copied in order, and only folders that
// later files alone needed go. A file planned as absent that this install
// never wrote is not ours to delete. Undone whole, the journal goes;
// otherwise it stays for the next mod command, naming only what is ours to
// undo, and the answer (`err`, the failure that stopped the install) goes
// on to say which file could not be put right.
std::string roll_back(host::Host& host, std::string_view app, std::string_view target, const Plan& plan,
                      const Placer& placer, std::size_t failed, std::string err) {
    const auto& items = plan.items;
    const auto& outcome = placer.outcome();
    std::unordered_set<std::string> keep;
    for (std::size_t i = 0; i <= failed && i < items.size(); ++i)
        for (auto p = winpath::parent(items[i].dst); p && p->size() > target.size(); p = winpath::parent(*p))
            if (!keep.insert(winpath::name_key(*p)).second) break;
    InstallJournal undo = plan.journal;
    undo.files.clear();
    for (std::size_t i = 0; i < items.size(); ++i)
        if (plan.journal.files[i].existed || outcome[i].done || outcome[i].wrote)
            undo.files.push_back(plan.journal.files[i]);
    undo.dirs.clear();
    for (const auto& d : placer.fresh_folders())
        if (d.size() > target.size() && winpath::is_within(target, d) && !keep.count(winpath::name_key(d)))
            if (auto rel = relative_under(app, d)) undo.dirs.push_back(backslashes(std::move(*rel)));
    std::sort(undo.dirs.begin(), undo.dirs.end(),
              [](const std::string& x, const std::string& y) { return x.size() < y.size(); });
    auto r = roll_back_install(host, app, undo);
    if (r) {
        clear_journal(host, app);
        return err;
    }
    (void)write_journal(host, app, undo);
    if (r.error().told.empty()) return err;
    if (!err.ends_with('.')) err += '.';
    return err + ' ' + r.error().told;
}

// Step 7. The mod's record: every file placed, in the pack's order, with
// whether a saved copy stands for it. It replaces any record of the same id;
// saved or not, the manifest on disk is whole.
Result<void> record_install(host::Host& host, std::string_view app, const InstalledMod& rec) {
    auto mods = load_manifest(host, app);
    std::erase_if(mods, [&](const InstalledMod& m) { return m.id == rec.id; });
    mods.push_back(rec);
    return save_manifest(host, app, mods);
}

}  // namespace

Result<std::uint64_t> install_mod_files(host::Host& host, std::string_view app, const ModSource& source,
                                        std::string_view dest, std::string_view id, std::string_view name,
                                        std::string_view version) {
    const std::string target = winpath::join(app, dest);
    if (auto r = host.create_dirs(target); !r) return fail(r.error().text());
    if (auto r = undo_earlier_install(host, app, id); !r) return fail(r.error());

    FileTree walked;
    if (!source.tree) walked = walk_tree(host, source.root);
    const FileTree& tree = source.tree ? *source.tree : walked;
    if (tree.refused) return fail(*tree.refused);
    Plan plan{files_to_place(tree, source.root, target, app), {}, {std::string(id), std::string(dest), {}, {}}};
    if (plan.items.empty()) return fail("El paquete no contenía archivos instalables.");
    find_what_stood(host, app, target, source.placing, plan);
    if (auto r = start_journal(host, app, id, plan.journal); !r) return fail(r.error());

    Placer placer(host, app, source, tree, target, plan);
    placer.run();
    const auto& outcome = placer.outcome();
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        if (outcome[i].err) return fail(roll_back(host, app, target, plan, placer, i, *outcome[i].err));
    }

    InstalledMod rec{std::string(id), std::string(name), std::string(version), std::string(dest), 0, {}};
    for (std::size_t i = 0; i < plan.items.size(); ++i)
        if (outcome[i].done) rec.files.push_back({plan.items[i].rel, outcome[i].backed_up});
    rec.file_count = rec.files.size();
    // Files placed but not recorded could never be uninstalled: undo them.
    if (auto r = record_install(host, app, rec); !r)
        return fail(roll_back(host, app, target, plan, placer, plan.items.size(), r.error()));
    clear_journal(host, app);
    return rec.file_count;
}

namespace {

std::string archive_path(std::string_view app) { return winpath::join(install_scratch_dir(app), "archive.zip"); }
std::string unpacked_dir(std::string_view app) { return winpath::join(install_scratch_dir(app), "unpacked"); }

// The checks that come after the download, in their order: FiveM running,
// the destination, the data folder, the archive's SHA-256.
// FiveM running when the download began counts as running: nothing was made
// ready for the archive then.
Result<std::string> check_download(host::Host& host, const InstallReq& req, const std::optional<std::string>& app,
                                   const std::array<std::uint8_t, 32>& digest, bool was_running = false) {
    if (was_running || game::is_fivem_running(host)) return fail("Cierra FiveM antes de instalar mods.");
    if (!is_allowed_dest(req.dest)) return fail("Destino de instalación no permitido.");
    if (!app) return fail("No encontramos tu instalación de FiveM.");
    if (!req.sha256.empty() && !sha256_matches(req.sha256, text::hex_lower(digest)))
        return fail("La verificación de seguridad (SHA-256) no coincide. Instalación cancelada.");
    return *app;
}

Result<void> unpack(host::Host& host, std::string_view app, zip::Source& archive, const ExtractLimits& limits) {
    const std::string unpacked = unpacked_dir(app);
    if (auto r = host.create_dirs(unpacked); !r) return fail(r.error().text());
    return extract_zip(host, archive, unpacked, limits);
}

// The unpacked files are the scratch folder's: they are moved into place.
Result<std::string> install_unpacked(host::Host& host, const InstallReq& req, std::string_view app) {
    auto n = install_mod_files(host, app, {unpacked_dir(app), Placing::Move, std::nullopt}, req.dest, req.id,
                               req.name, req.version);
    if (!n) return fail(n.error());
    (void)host.remove_tree(install_scratch_dir(app));
    return "Instalado — " + std::to_string(*n) + " archivo(s) aplicados con copia de seguridad.";
}

std::string download_failure(DownloadResult& r) {
    if (auto* s = std::get_if<SendFailed>(&r)) return "No se pudo descargar: " + s->text;
    if (auto* s = std::get_if<BadStatus>(&r)) return "Descarga fallida (HTTP " + std::to_string(s->status) + ").";
    return std::get<BodyFailed>(r).text;
}

}  // namespace

ArchiveTarget prepare_archive_target(host::Host& host, const InstallReq& req) {
    ArchiveTarget t;
    t.app = game::fivem_app_dir(host);
    if (!t.app || !is_allowed_dest(req.dest)) return t;
    // Putting a killed command right changes FiveM's files: not while it runs.
    t.fivem_running = game::is_fivem_running(host);
    if (t.fivem_running) return t;
    // The scratch folder is this command's from here to the end of the
    // install; before anything goes into it, a command killed half way is
    // put right.
    auto lock = lock_mod_folder(host, *t.app);
    if (!lock) {
        t.deferred = lock.error();
        return t;
    }
    t.lock = std::move(*lock);
    if (auto r = finish_interrupted(host, *t.app); !r) {
        t.deferred = interrupted_text(r.error());
        return t;
    }
    const std::string scratch = install_scratch_dir(*t.app);
    (void)host.remove_tree(scratch);
    if (auto r = host.create_dirs(scratch); !r) {
        t.deferred = r.error().text();
        return t;
    }
    auto file = host.create_file(archive_path(*t.app));
    if (!file) {
        t.deferred = file.error().text();
        return t;
    }
    t.path = archive_path(*t.app);
    t.file = std::move(*file);
    return t;
}

Result<DownloadedArchive> download_archive(host::Host& host, std::string_view url, ArchiveTarget target,
                                           const DownloadLimits& limits) {
    auto r = download(url, target.file.get(), limits);
    std::optional<std::string> failed;
    if (!std::holds_alternative<Downloaded>(r)) {
        failed = download_failure(r);
    } else if (target.file) {
        if (auto f = target.file->finish(); !f) failed = f.error().text();
    }
    if (failed) {
        // Nothing of a failed download stays behind.
        target.file.reset();
        if (!target.path.empty()) (void)host.remove_tree(install_scratch_dir(*target.app));
        return fail(std::move(*failed));
    }
    return DownloadedArchive{std::move(target.app), target.fivem_running, std::move(target.path),
                             std::get<Downloaded>(r).sha256, std::move(target.deferred), std::move(target.lock)};
}

Result<std::string> install_downloaded_mod(host::Host& host, const InstallReq& req, const DownloadedArchive& archive,
                                           const ExtractLimits& limits) {
    auto app = check_download(host, req, archive.app, archive.sha256, archive.fivem_running);
    if (!app || archive.deferred) {
        // A refused archive is of no use: the scratch folder goes with it.
        if (!archive.path.empty()) (void)host.remove_tree(install_scratch_dir(*archive.app));
        return fail(!app ? app.error() : *archive.deferred);
    }
    Result<void> unpacked;
    {
        auto file = host.open_read(archive.path);
        if (!file) return fail(file.error().text());
        HostFileSource src(std::move(*file));
        unpacked = unpack(host, *app, src, limits);
    }
    // Unpacked (or not), the archive is of no more use; it goes before the
    // files are placed, so the two never take the disk at once.
    (void)host.remove_file(archive.path);
    if (!unpacked) return fail(unpacked.error());
    return install_unpacked(host, req, *app);
}

Result<std::string> install_downloaded_mod(host::Host& host, const InstallReq& req, std::string_view archive,
                                           const ExtractLimits& limits) {
    const auto digest = req.sha256.empty() ? std::array<std::uint8_t, 32>{} : sha256(archive);
    auto app = check_download(host, req, game::fivem_app_dir(host), digest);
    if (!app) return fail(app.error());
    auto lock = lock_mod_folder(host, *app);
    if (!lock) return fail(lock.error());
    if (auto r = finish_interrupted(host, *app); !r) return fail(interrupted_text(r.error()));
    const std::string scratch = install_scratch_dir(*app);
    (void)host.remove_tree(scratch);
    if (auto r = host.create_dirs(scratch); !r) return fail(r.error().text());
    zip::MemorySource src(archive);
    if (auto r = unpack(host, *app, src, limits); !r) return fail(r.error());
    return install_unpacked(host, req, *app);
}

Result<std::string> uninstall_mod(host::Host& host, std::string_view id) {
    if (game::is_fivem_running(host)) return fail("Cierra FiveM antes de quitar mods.");
    auto app = game::fivem_app_dir(host);
    if (!app) return fail("No encontramos tu instalación de FiveM.");
    auto lock = lock_mod_folder(host, *app);
    if (!lock) return fail(lock.error());
    // An uninstall of this mod that could not finish before (a full disk)
    // is finished first; the manifest as it stood then answers for it.
    auto mods = load_manifest(host, *app);
    std::optional<FinishedRemoval> earlier;
    if (auto r = finish_interrupted(host, *app, GiveUp::Yes, &earlier); !r) return fail(interrupted_text(r.error()));
    const bool finished = earlier && earlier->id == id;
    if (earlier && !finished) mods = load_manifest(host, *app);
    // Records whose id or paths fail the checks are passed over.
    auto it = std::find_if(mods.begin(), mods.end(), [&](const InstalledMod& m) { return m.id == id && is_safe_record(m); });
    if (it == mods.end()) return fail("Ese mod no está instalado.");
    const std::string name = it->name;
    const auto pos = static_cast<std::size_t>(it - mods.begin());
    std::optional<std::string> twin;
    if (auto t = folder_twin(mods, id))
        twin = (text::names_equal(mods[*t].id, id) ? "Su id solo se diferencia en mayúsculas y minúsculas del de "
                                                   : "Para Windows su id es el mismo nombre de carpeta que el de ") +
               ("«" + mods[*t].name + "» («" + mods[*t].id + "»)");
    Result<RemovalOutcome> done = finished ? earlier->outcome : RemovalOutcome{};
    bool shared = finished && earlier->shared_backups;
    if (!finished) {
        auto plan = plan_removal(host, *app, std::move(mods), pos);
        if (auto r = write_journal(host, *app, plan); !r) return fail(r.error());
        shared = plan.shared_backups;
        done = carry_out(host, *app, std::move(plan));
        if (!done) return fail(done.error());
    }
    // The answer claims no restore that did not happen.
    if (shared && twin)
        return "«" + name + "» desinstalado. " + *twin +
               " y compartían la carpeta de copias de seguridad: la apartamos en " +
               done->kept.value_or(shown_folder(backup_dir(*app, id))) + ". Revisa esa carpeta y las demás de " +
               winpath::join(marker_dir(*app), "kept") + " para recuperar tus archivos originales.";
    if (done->not_restored > 0)
        return "«" + name + "» desinstalado, pero no pudimos restaurar " + std::to_string(done->not_restored) +
               " archivo(s) original(es): faltaba su copia de seguridad o no se pudo copiar, y se quedaron como los "
               "dejó el mod.";
    return "«" + name + "» desinstalado y tus archivos originales restaurados.";
}

}  // namespace tolv::mods
