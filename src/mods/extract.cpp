#include "mods/extract.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "host/walk.hpp"
#include "mods/background_writer.hpp"
#include "util/text.hpp"
#include "util/winpath.hpp"

namespace tolv::mods {
namespace {

constexpr std::size_t kBuffer = std::size_t{1} << 20;
// From this size on, an entry is decoded on one thread and written on another.
constexpr std::uint64_t kOverlapFrom = std::uint64_t{8} << 20;
// Files made in one folder wait on that folder's lock in the kernel: more
// threads than this add CPU time, not speed.
constexpr std::size_t kMaxThreads = 4;
// Longest run of consecutive entries one worker takes at a time: large
// entries each go on their own.
constexpr std::size_t kRun = 64;
constexpr std::uint64_t kRunBytes = std::uint64_t{4} << 20;
// No real mod nests this deep or holds this much; the bounds keep a walk of
// the player's folder short whatever links it holds.
constexpr std::size_t kMaxWalkDepth = 64;
constexpr std::uint64_t kMaxWalkEntries = 500'000;

struct Job {
    std::size_t index;
    std::string out;  // output path
    bool dir;
    std::uint64_t data = 0;  // where the entry's data starts, its local header read once
};

// Output folders already made, so 30,000 small files do not ask the file
// system 30,000 times for the same parent.
class DirCache {
public:
    explicit DirCache(host::Host& host) : host_(host) {}
    Result<void> ensure(const std::string& dir) {
        {
            std::lock_guard lock(mu_);
            if (made_.count(dir)) return {};
        }
        if (auto r = host_.create_dirs(dir); !r) return fail(r.error().text());
        std::lock_guard lock(mu_);
        made_.insert(dir);
        return {};
    }

private:
    host::Host& host_;
    std::mutex mu_;
    std::unordered_set<std::string> made_;
};

// Writes one entry; the error is the text the caller answers with. `folder`:
// the last parent folder this worker made, asked for again only on a change.
Result<void> write_entry(host::Host& host, const zip::Archive& a, const Job& job, DirCache& dirs,
                         std::vector<char>& buf, char& created, std::string& folder) {
    if (job.dir) {
        (void)dirs.ensure(job.out);  // a folder that cannot be made is passed over
        return {};
    }
    auto reader = a.open_entry(job.index, job.data);
    if (!reader) return fail(reader.error());
    // A name Windows refuses fails here: the answer names the entry.
    auto refused = [&](const std::string& e) { return fail("No se pudo instalar " + a.entry(job.index).name + ": " + e); };
    if (auto parent = winpath::parent(job.out); parent && !parent->empty() && *parent != folder) {
        if (auto r = dirs.ensure(*parent); !r) return refused(r.error());
        folder = std::move(*parent);
    }
    auto file = host.create_file(job.out);
    if (!file) return refused(file.error().text());
    created = 1;
    std::optional<BackgroundWriter> background;
    if (a.entry(job.index).size >= kOverlapFrom) {
        try {
            background.emplace(**file, buf.size());
        } catch (const std::system_error&) {
            // No thread to spare: the entry is written in turn.
        }
    }
    // A write that failed comes before the decoding after it.
    auto written = [&]() -> Result<void> { return background ? background->drain() : Result<void>{}; };
    for (;;) {
        // Fill the buffer before writing, so small entries cost one write.
        std::size_t have = 0;
        bool end = false;
        while (have < buf.size()) {
            auto n = (*reader)->read(buf.data() + have, buf.size() - have);
            if (!n) {
                if (auto w = written(); !w) return w;
                return fail(n.error());
            }
            if (*n == 0) {
                end = true;
                break;
            }
            have += *n;
        }
        if (have) {
            if (background) {
                if (auto w = background->put(buf, have); !w) return w;
            } else if (auto w = (*file)->write(buf.data(), have); !w) {
                return fail(w.error().text());
            }
        }
        if (end) break;
    }
    if (auto w = written(); !w) return w;
    background.reset();
    if (auto f = (*file)->finish(); !f) return fail(f.error().text());
    return {};
}

// Entries can go in parallel when no two write the same path and no file
// stands where another entry needs a folder; otherwise the archive's order
// decides what wins, and it is extracted in order.
bool order_matters(const std::vector<Job>& jobs) {
    std::set<std::string> files, dirs;
    for (const auto& j : jobs) {
        std::string key = winpath::name_key(j.out);
        if (j.dir) {
            dirs.insert(key);
        } else if (!files.insert(key).second) {
            return true;
        }
        for (auto p = winpath::parent(key); p && !p->empty(); p = winpath::parent(*p)) {
            if (!dirs.insert(*p).second) break;
        }
    }
    for (const auto& f : files)
        if (dirs.count(f)) return true;
    return false;
}

// After a failure at job `failed`, removes what the jobs after it wrote:
// their files, then the folders that only they needed (deepest first; a
// folder that is not empty stays). The destination held nothing before.
void take_back_late_entries(host::Host& host, const std::vector<Job>& jobs, const std::vector<char>& created,
                            std::size_t failed, std::string_view dest) {
    const std::string dest_key = winpath::name_key(dest);
    auto for_folders = [&](const Job& j, auto&& fn) {
        if (j.dir) fn(j.out);
        for (auto p = winpath::parent(j.out); p && p->size() > dest.size() && winpath::name_key(*p) != dest_key;
             p = winpath::parent(*p))
            fn(*p);
    };
    std::unordered_set<std::string> keep;
    for (std::size_t j = 0; j <= failed && j < jobs.size(); ++j)
        for_folders(jobs[j], [&](const std::string& d) { keep.insert(winpath::name_key(d)); });
    std::vector<std::string> drop;
    std::unordered_set<std::string> seen;
    for (std::size_t j = failed + 1; j < jobs.size(); ++j) {
        if (!jobs[j].dir && created[j]) (void)host.remove_file(jobs[j].out);
        for_folders(jobs[j], [&](const std::string& d) {
            std::string key = winpath::name_key(d);
            if (!keep.count(key) && seen.insert(std::move(key)).second) drop.push_back(d);
        });
    }
    std::sort(drop.begin(), drop.end(), [](const std::string& x, const std::string& y) { return x.size() > y.size(); });
    for (const auto& d : drop) (void)host.remove_dir(d);
}

}  // namespace

Result<void> HostFileSource::read_exact(std::uint64_t offset, void* buf, std::size_t n) {
    auto r = f_->read_at(offset, buf, n);
    if (!r) return fail(r.error().text());
    if (*r != n) return fail("unexpected end of archive");
    return {};
}

bool is_safe_entry_name(std::string_view name) {
    if (text::contains_nul(name)) return false;
    if (winpath::root_length(name) != 0) return false;
    int depth = 0;
    std::size_t i = 0;
    while (i < name.size()) {
        while (i < name.size() && winpath::is_sep(name[i])) ++i;
        const std::size_t start = i;
        while (i < name.size() && !winpath::is_sep(name[i])) ++i;
        const std::string_view c = name.substr(start, i - start);
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (depth == 0) return false;
            --depth;
        } else {
            ++depth;
        }
    }
    return true;
}

Result<void> extract_zip(host::Host& host, zip::Source& src, std::string_view dest, const ExtractLimits& limits) {
    auto archive = zip::Archive::open(src);
    if (!archive) return fail("ZIP inválido: " + archive.error());
    const zip::Archive& a = *archive;

    if (a.size() > limits.max_entries)
        return fail("El paquete tiene demasiados archivos (más de " + std::to_string(limits.max_entries) +
                    "). Instalación cancelada.");
    std::uint64_t total = 0;
    for (const auto& e : a.entries()) {
        total += std::min<std::uint64_t>(e.size, limits.max_total_bytes + 1);
        if (total > limits.max_total_bytes)
            return fail("El paquete ocupa demasiado al descomprimirlo (más de " +
                        std::to_string(limits.max_total_bytes >> 30) + " GB). Instalación cancelada.");
    }

    // Entries are taken in order up to the first one the reader refuses to
    // open; that refusal is the answer once the entries before it are out.
    std::vector<Job> jobs;
    std::optional<std::string> refused;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto data = a.check_entry(i);
        if (!data) {
            refused = data.error();
            break;
        }
        const auto& e = a.entry(i);
        if (!is_safe_entry_name(e.name)) continue;
        jobs.push_back({i, winpath::join(dest, winpath::normalize(e.name)), e.is_dir, *data});
    }

    std::vector<std::size_t> runs;  // where each run of jobs starts, then the end
    std::uint64_t run_bytes = 0;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        if (j == 0 || j - runs.back() >= kRun || run_bytes >= kRunBytes ||
            winpath::parent(jobs[j].out) != winpath::parent(jobs[j - 1].out)) {
            runs.push_back(j);
            run_bytes = 0;
        }
        run_bytes += a.entry(jobs[j].index).size;
    }
    runs.push_back(jobs.size());

    DirCache dirs(host);
    std::size_t threads = std::min<std::size_t>({kMaxThreads, std::max(1u, std::thread::hardware_concurrency()),
                                                 runs.size() - 1});
    if (threads > 1 && order_matters(jobs)) threads = 1;
    // In parallel, entries after a failing one may already be out when it
    // fails; they are taken back so the folder holds what an in-order run
    // would have left. That is only exact in a folder that held nothing of
    // its own, so any other folder is extracted in order.
    if (threads > 1) {
        auto listed = host.list_dir(dest);
        if (listed && !listed->empty()) threads = 1;
    }
    std::vector<char> created(jobs.size(), 0);

    // Workers take runs of consecutive jobs in one folder, in order, so two
    // threads seldom create files in the same folder at once (the kernel
    // makes them wait for each other there). A run is done in order up to
    // the lowest failure; after a failure no new run starts, and the failure
    // of the lowest entry is the one reported.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> lowest_failure{SIZE_MAX};
    std::mutex err_mu;
    std::size_t err_at = SIZE_MAX;
    std::string err_text;
    auto failed = [&](std::size_t j, std::string text) {
        std::lock_guard lock(err_mu);
        if (j < err_at) {
            err_at = j;
            err_text = std::move(text);
            lowest_failure.store(j);
        }
        stop.store(true);
    };
    auto work = [&] {
        std::vector<char> buf;
        try {
            buf.resize(kBuffer);
        } catch (const std::bad_alloc&) {
            failed(runs[std::min(next.load(), runs.size() - 1)], "not enough memory to extract the archive");
            return;
        }
        std::string folder;  // made already by this worker
        for (;;) {
            if (stop.load()) return;
            const std::size_t run = next.fetch_add(1);
            if (run + 1 >= runs.size()) return;
            for (std::size_t j = runs[run]; j < runs[run + 1] && j < lowest_failure.load(); ++j) {
                Result<void> r;
                // An exception must not leave a worker thread (that would end
                // the process); it fails this entry like any other error.
                try {
                    r = write_entry(host, a, jobs[j], dirs, buf, created[j], folder);
                } catch (const std::bad_alloc&) {
                    r = fail("not enough memory to extract " + a.entry(jobs[j].index).name);
                } catch (const std::exception& e) {
                    r = fail(e.what());
                }
                if (!r) {
                    failed(j, r.error());
                    break;
                }
            }
        }
    };
    if (threads <= 1) {
        work();
    } else {
        std::vector<std::jthread> pool;
        for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work);
    }
    if (err_at != SIZE_MAX) {
        if (threads > 1) take_back_late_entries(host, jobs, created, err_at, dest);
        return fail(err_text);
    }
    if (refused) return fail(*refused);
    return {};
}

Result<void> extract_zip(host::Host& host, std::string_view bytes, std::string_view dest,
                         const ExtractLimits& limits) {
    zip::MemorySource src(bytes);
    return extract_zip(host, src, dest, limits);
}

namespace {

// Names listed in a refusal; the rest are counted.
constexpr std::size_t kNamedAtMost = 10;

std::string bad_names_text(const std::vector<std::string>& names) {
    std::string out = "Hay nombres de archivo que no son texto válido: ";
    for (std::size_t i = 0; i < names.size() && i < kNamedAtMost; ++i) out += (i ? ", «" : "«") + names[i] + "»";
    if (names.size() > kNamedAtMost) out += " y " + std::to_string(names.size() - kNamedAtMost) + " más";
    return out + ". Cámbiales el nombre y vuelve a intentarlo.";
}

}  // namespace

FileTree walk_tree(host::Host& host, std::string_view root) {
    FileTree out;
    std::vector<std::string> bad;  // below the root, escaped
    const std::size_t below = winpath::join(root, "").size();
    const host::WalkBounds bounds{.max_depth = kMaxWalkDepth, .max_entries = kMaxWalkEntries};
    const auto end = host::walk_folder(host, root, bounds, [&](const host::WalkEntry& e) {
        if (!e.entry.name_valid) {
            bad.push_back(e.path.substr(below));
            return host::WalkStep::Skip;
        }
        if (e.is_dir) {
            out.folders.push_back(e.path);
            if (e.entry.meta.is_link) out.links.push_back(e.path);
        } else {
            out.files.push_back(e.path);
        }
        return host::WalkStep::Go;
    });
    if (!bad.empty()) {
        out.refused = bad_names_text(bad);
    } else if (end == host::WalkEnd::TooMany) {
        out.refused = "El mod tiene demasiados archivos y carpetas (más de " + std::to_string(kMaxWalkEntries) + ").";
    } else if (end == host::WalkEnd::TooDeep) {
        out.refused = "El mod anida demasiadas carpetas (más de " + std::to_string(kMaxWalkDepth) + " niveles).";
    }
    return out;
}

std::vector<std::string> collect_files(host::Host& host, std::string_view root) {
    return walk_tree(host, root).files;
}

}  // namespace tolv::mods
