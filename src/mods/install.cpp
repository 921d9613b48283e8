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

#include "game/detect.hpp"
#include "game/process.hpp"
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
std::string rel_key(std::string_view rel) { return text::lower(winpath::normalize(rel)); }

bool lands_in_game_folder(std::string_view dst) {
    const std::string t = backslashes(text::lower(dst));
    return t.find("\\game\\") != std::string::npos ||
           (t.size() >= 5 && t.compare(t.size() - 5, 5, "\\game") == 0);
}

void create_parent(host::Host& host, std::string_view path, host::HStatus& r) {
    if (auto p = winpath::parent(path); p && !p->empty()) r = host.create_dirs(*p);
}

constexpr std::size_t kMaxCopyThreads = 8;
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

bool remove_mod_files(host::Host& host, std::string_view app, const InstalledMod& mod, std::span<InstalledMod> later) {
    // A record that fails the checks may point anywhere: touch nothing for
    // it, its saved copies included.
    if (!is_safe_record(mod)) return false;
    const std::string b = backup_dir(app, mod.id);
    bool backups_free = true;
    // Who replaced each file next: the first later mod that lists it.
    std::unordered_map<std::string, std::pair<InstalledMod*, InstalledFile*>> owners;
    for (auto& m : later) {
        if (!is_safe_record(m)) continue;
        for (auto& g : m.files)
            if (is_safe_rel(m.dest, g.rel)) owners.try_emplace(rel_key(g.rel), &m, &g);
    }
    for (const auto& f : mod.files) {
        if (!is_safe_rel(mod.dest, f.rel)) continue;
        InstalledMod* next_mod = nullptr;
        InstalledFile* next = nullptr;
        if (!owners.empty()) {
            if (auto it = owners.find(rel_key(f.rel)); it != owners.end()) std::tie(next_mod, next) = it->second;
        }
        const std::string bak = winpath::join(b, f.rel);
        if (next) {
            // What stood before this mod is now what stands before the next
            // owner: hand the saved copy on (or the absence of one).
            const std::string next_bak = winpath::join(backup_dir(app, next_mod->id), next->rel);
            if (f.backed_up) {
                if (host.metadata(bak)) {
                    host::HStatus r;
                    create_parent(host, next_bak, r);
                    if (r && host.copy_file(bak, next_bak)) {
                        next->backed_up = true;
                    } else {
                        backups_free = false;
                    }
                }
            } else {
                next->backed_up = false;
                (void)host.remove_file(next_bak);
            }
            continue;
        }
        const std::string dst = winpath::join(app, f.rel);
        if (f.backed_up) {
            if (host.metadata(bak)) (void)host.copy_file(bak, dst);
        } else {
            (void)host.remove_file(dst);
        }
    }
    return backups_free;
}

Result<std::uint64_t> install_mod_files(host::Host& host, std::string_view app, std::string_view source_root,
                                        std::string_view dest, std::string_view id, std::string_view name,
                                        std::string_view version) {
    const std::string target = winpath::join(app, dest);
    if (auto r = host.create_dirs(target); !r) return fail(r.error().text());
    const std::string b = backup_dir(app, id);

    // An earlier install of the same id is undone and unrecorded first.
    {
        auto mods = load_manifest(host, app);
        auto it = std::find_if(mods.begin(), mods.end(), [&](const InstalledMod& m) { return m.id == id; });
        if (it != mods.end()) {
            InstalledMod old = std::move(*it);
            const auto pos = it - mods.begin();
            mods.erase(it);
            const bool free = remove_mod_files(host, app, old, std::span(mods).subspan(pos));
            if (free) (void)host.remove_tree(b);
            if (auto r = save_manifest(host, app, mods); !r) return fail(r.error());
        }
    }

    // The files to place, in walk order, with the skips applied.
    struct Item {
        std::string src, dst, rel;
    };
    std::vector<Item> items;
    for (auto& p : collect_files(host, source_root)) {
        auto r0 = relative_under(source_root, p);
        if (!r0) continue;
        const auto parts = winpath::components(*r0);
        if (std::find(parts.begin(), parts.end(), std::string_view("..")) != parts.end()) continue;
        std::string dst = winpath::join(target, *r0);
        if (!winpath::is_within(target, dst)) continue;
        if (lands_in_game_folder(dst)) continue;
        auto rel = relative_under(app, dst);
        if (!rel) continue;
        items.push_back({std::move(p), std::move(dst), backslashes(std::move(*rel))});
    }

    // Each file: its parent folder, a saved copy of what stands there, the
    // copy itself. Files go on several threads when no two of them can meet
    // on one path; a failure stops new copies and everything placed is undone.
    struct Outcome {
        bool done = false;
        bool backed_up = false;
        std::optional<std::string> err;
    };
    std::vector<Outcome> outcome(items.size());
    Parents parents(host);
    auto place = [&](std::size_t i) {
        const Item& it = items[i];
        Outcome& o = outcome[i];
        if (auto made = parents.make(it.dst); !made) {
            o.err = made.error().text();
            return;
        }
        if (host.metadata(it.dst)) {
            const std::string bak = winpath::join(b, it.rel);
            if (auto made = parents.make(bak); !made) {
                o.err = made.error().text();
                return;
            }
            if (auto c = host.copy_file(it.dst, bak); !c) {
                o.err = "No se pudo respaldar " + it.rel + ": " + c.error().text();
                return;
            }
            o.backed_up = true;
        }
        if (auto c = host.copy_file(it.src, it.dst); !c) {
            o.err = "No se pudo instalar " + it.rel + ": " + c.error().text();
            return;
        }
        o.done = true;
    };
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    auto work = [&] {
        for (;;) {
            if (stop.load()) return;
            const std::size_t i = next.fetch_add(1);
            if (i >= items.size()) return;
            try {
                place(i);
            } catch (const std::exception& e) {
                outcome[i].err = e.what();
            }
            if (outcome[i].err) stop.store(true);
        }
    };
    std::size_t threads = std::min<std::size_t>(kMaxCopyThreads, std::max(1u, std::thread::hardware_concurrency()));
    if (items.size() < kParallelFrom || paths_meet(items, [](const Item& it) -> const std::string& { return it.rel; }))
        threads = 1;
    if (threads == 1) {
        work();
    } else {
        std::vector<std::jthread> pool;
        for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work);
    }

    InstalledMod rec{std::string(id), std::string(name), std::string(version), std::string(dest), 0, {}};
    // `failed`: the first file that failed; folders made for it and the files
    // before it stay, as they would in a run that copied in order.
    auto rollback = [&](std::string err, std::size_t failed) -> Result<std::uint64_t> {
        remove_mod_files(host, app, rec, {});
        // A copy that failed after its saved copy was made may have left
        // half a file: put back what stood there.
        for (std::size_t i = 0; i < items.size(); ++i)
            if (outcome[i].err && outcome[i].backed_up)
                (void)host.copy_file(winpath::join(b, items[i].rel), items[i].dst);
        (void)host.remove_tree(b);
        std::unordered_set<std::string> keep;
        for (std::size_t i = 0; i <= failed && i < items.size(); ++i)
            for (auto p = winpath::parent(items[i].dst); p && p->size() > target.size(); p = winpath::parent(*p))
                if (!keep.insert(text::lower(*p)).second) break;
        std::vector<std::string> drop;
        for (const auto& d : parents.fresh())
            if (d.size() > target.size() && winpath::is_within(target, d) && !keep.count(text::lower(d)))
                drop.push_back(d);
        std::sort(drop.begin(), drop.end(), [](const std::string& x, const std::string& y) { return x.size() > y.size(); });
        for (const auto& d : drop) (void)host.remove_dir(d);
        return fail(std::move(err));
    };
    for (std::size_t i = 0; i < items.size(); ++i)
        if (outcome[i].done) rec.files.push_back({items[i].rel, outcome[i].backed_up});
    for (std::size_t i = 0; i < items.size(); ++i)
        if (outcome[i].err) return rollback(*outcome[i].err, i);

    if (rec.files.empty()) return fail("El paquete no contenía archivos instalables.");

    rec.file_count = rec.files.size();
    auto mods = load_manifest(host, app);
    std::erase_if(mods, [&](const InstalledMod& m) { return m.id == id; });
    mods.push_back(rec);
    // Files copied but not recorded could never be uninstalled: undo them.
    if (auto r = save_manifest(host, app, mods); !r) return rollback(r.error(), items.size());
    return rec.file_count;
}

Result<std::string> install_downloaded_mod(host::Host& host, const InstallReq& req, std::string_view archive,
                                           const std::array<std::uint8_t, 32>* digest, const ExtractLimits& limits) {
    if (game::is_fivem_running(host)) return fail("Cierra FiveM antes de instalar mods.");
    if (!is_allowed_dest(req.dest)) return fail("Destino de instalación no permitido.");
    auto app = game::fivem_app_dir(host);
    if (!app) return fail("No encontramos tu instalación de FiveM.");
    if (!req.sha256.empty()) {
        const auto sum = digest ? *digest : sha256(archive);
        if (!sha256_matches(req.sha256, text::hex_lower(sum)))
            return fail("La verificación de seguridad (SHA-256) no coincide. Instalación cancelada.");
    }
    const std::string scratch = install_scratch_dir(*app);
    (void)host.remove_tree(scratch);
    if (auto r = host.create_dirs(scratch); !r) return fail(r.error().text());
    if (auto r = extract_zip(host, archive, scratch, limits); !r) return fail(r.error());
    auto n = install_mod_files(host, *app, scratch, req.dest, req.id, req.name, req.version);
    if (!n) return fail(n.error());
    (void)host.remove_tree(scratch);
    return "Instalado — " + std::to_string(*n) + " archivo(s) aplicados con copia de seguridad.";
}

Result<Downloaded> download_archive(std::string_view url, const DownloadLimits& limits) {
    auto r = download(url, limits);
    if (auto* d = std::get_if<Downloaded>(&r)) return std::move(*d);
    if (auto* s = std::get_if<SendFailed>(&r)) return fail("No se pudo descargar: " + s->text);
    if (auto* s = std::get_if<BadStatus>(&r)) return fail("Descarga fallida (HTTP " + std::to_string(s->status) + ").");
    return fail(std::get<BodyFailed>(r).text);
}

Result<std::string> uninstall_mod(host::Host& host, std::string_view id) {
    if (game::is_fivem_running(host)) return fail("Cierra FiveM antes de quitar mods.");
    auto app = game::fivem_app_dir(host);
    if (!app) return fail("No encontramos tu instalación de FiveM.");
    auto mods = load_manifest(host, *app);
    // Records whose id or paths fail the checks are passed over.
    auto it = std::find_if(mods.begin(), mods.end(), [&](const InstalledMod& m) { return m.id == id && is_safe_record(m); });
    if (it == mods.end()) return fail("Ese mod no está instalado.");
    InstalledMod mod = std::move(*it);
    const auto pos = it - mods.begin();
    mods.erase(it);
    if (remove_mod_files(host, *app, mod, std::span(mods).subspan(pos))) (void)host.remove_tree(backup_dir(*app, mod.id));
    if (auto r = save_manifest(host, *app, mods); !r) return fail(r.error());
    return "«" + mod.name + "» desinstalado y tus archivos originales restaurados.";
}

}  // namespace tolv::mods
