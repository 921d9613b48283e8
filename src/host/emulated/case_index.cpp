// The per-folder index of names behind the emulated host's case-blind
// path mapping.
#include "host/emulated/case_index.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstring>

#include "util/text.hpp"

namespace fs = std::filesystem;

namespace tolv::host::emu {
namespace {

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
}

// `have` is a spelling of `want` as Windows would take it.
bool matches(std::string_view have, std::string_view want, bool want_ascii, std::string_view want_folded) {
    if (want_ascii && is_ascii(have)) return text::iequals_ascii(have, want);
    return fold_name(have) == want_folded;
}

constexpr std::size_t kMaxUnsure = 256;

// getpid() without a system call on every lookup: fork() resets it.
std::atomic<pid_t> g_pid{0};

pid_t this_process() {
    pid_t p = g_pid.load(std::memory_order_relaxed);
    if (p == 0) {
        static const bool hooked = [] {
            ::pthread_atfork(nullptr, nullptr, [] { g_pid.store(0, std::memory_order_relaxed); });
            return true;
        }();
        (void)hooked;
        p = ::getpid();
        g_pid.store(p, std::memory_order_relaxed);
    }
    return p;
}

constexpr std::uint32_t kWatch =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;

}  // namespace

std::string fold_name(std::string_view name) { return text::fold_name(name); }

std::optional<std::string> scan_for(const std::string& dir, std::string_view name) {
    // The exact spelling wins, and one lstat finds it without a listing.
    struct stat st {};
    std::string exact = dir + '/';
    exact.append(name);
    if (::lstat(exact.c_str(), &st) == 0) return std::string(name);
    const bool ascii = is_ascii(name);
    const std::string folded = fold_name(name);
    std::optional<std::string> first;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string have = it->path().filename().string();
        if (have == name) return have;
        if (!first && matches(have, name, ascii, folded)) first = std::move(have);
    }
    return first;
}

CaseIndex::~CaseIndex() {
    if (fd_ >= 0 && owner_ == this_process()) ::close(fd_);
}

std::size_t CaseIndex::folders() {
    std::lock_guard lock(mu_);
    return folders_.size();
}

bool CaseIndex::ready() {
    const pid_t me = this_process();
    if (owner_ != me) {
        // A forked child shares its parent's inotify instance; reading from
        // it would take events the parent still needs. It starts its own.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        folders_.clear();
        by_wd_.clear();
        owner_ = me;
    }
    if (fd_ < 0) fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return fd_ >= 0;
}

void CaseIndex::reset() {
    if (fd_ >= 0) ::close(fd_);  // every watch goes with the instance
    fd_ = -1;
    folders_.clear();
    by_wd_.clear();
}

void CaseIndex::drain() {
    alignas(inotify_event) char buf[64 * 1024];
    while (fd_ >= 0) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            // EAGAIN: nothing more. Any other failure: the index can no
            // longer be trusted to be current.
            if (n < 0 && errno != EAGAIN) reset();
            return;
        }
        // A read that left room for another event took everything queued
        // when it began, which is all that happened before this lookup.
        const bool more = static_cast<std::size_t>(n) + sizeof(inotify_event) + NAME_MAX + 1 > sizeof buf;
        for (ssize_t off = 0; off < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            if (ev->mask & IN_Q_OVERFLOW) {
                // Changes were lost: start again from the folders themselves.
                reset();
                return;
            }
            auto w = by_wd_.find(ev->wd);
            if (w == by_wd_.end()) continue;
            if (ev->mask & IN_IGNORED) {  // the folder is gone, or its watch was dropped
                folders_.erase(w->second);
                by_wd_.erase(w);
                continue;
            }
            if (ev->len == 0) continue;
            auto f = folders_.find(w->second);
            if (f == folders_.end()) continue;
            const std::string name(ev->name, ::strnlen(ev->name, ev->len));
            auto& names = f->second.names;
            const std::string key = fold_name(name);
            if (ev->mask & (IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM)) {
                // A name moved away may have been moved back already (one
                // half of an exchange): kept, and checked when asked for.
                auto& list = names[key];
                if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
                if (ev->mask & IN_MOVED_FROM) f->second.unsure.insert(key);
            } else if (ev->mask & IN_DELETE) {
                if (auto it = names.find(key); it != names.end()) {
                    std::erase(it->second, name);
                    if (it->second.empty()) names.erase(it);
                }
            }
        }
        if (!more) return;
    }
}

void CaseIndex::confirm(Folder& f, const std::string& dir, const std::string& key) {
    auto it = f.names.find(key);
    if (it != f.names.end()) {
        struct stat st {};
        std::erase_if(it->second, [&](const std::string& n) { return ::lstat((dir + '/' + n).c_str(), &st) != 0; });
        if (it->second.empty()) f.names.erase(it);
    }
    f.unsure.erase(key);
}

void CaseIndex::evict_one() {
    auto oldest = std::min_element(folders_.begin(), folders_.end(),
                                   [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
    if (oldest == folders_.end()) return;
    ::inotify_rm_watch(fd_, oldest->second.wd);
    by_wd_.erase(oldest->second.wd);
    folders_.erase(oldest);
}

CaseIndex::Folder* CaseIndex::build(const std::string& dir, Key key) {
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return nullptr;
    struct stat st {};
    if (::fstat(dfd, &st) != 0 || st.st_dev != key.first || st.st_ino != key.second) {
        ::close(dfd);  // the folder was replaced since it was looked at
        return nullptr;
    }
    if (folders_.size() >= max_folders_) evict_one();
    // The watch goes on the folder just opened, whatever its path names by
    // now; it is in place before the listing, so a change made while the
    // folder is read arrives as an event afterwards.
    const std::string self = "/proc/self/fd/" + std::to_string(dfd);
    const int wd = ::inotify_add_watch(fd_, self.c_str(), kWatch);
    if (wd < 0) {
        ::close(dfd);
        return nullptr;
    }
    if (auto old = by_wd_.find(wd); old != by_wd_.end() && old->second != key) folders_.erase(old->second);
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        ::close(dfd);
        ::inotify_rm_watch(fd_, wd);
        by_wd_.erase(wd);
        return nullptr;
    }
    Folder f;
    f.wd = wd;
    errno = 0;
    while (dirent* de = ::readdir(d)) {
        const char* n = de->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        f.names[fold_name(n)].emplace_back(n);
        errno = 0;
    }
    const bool listed = errno == 0;
    ::closedir(d);
    if (!listed) {
        ::inotify_rm_watch(fd_, wd);
        by_wd_.erase(wd);
        return nullptr;
    }
    by_wd_[wd] = key;
    auto& slot = folders_[key] = std::move(f);
    return &slot;
}

std::optional<std::string> CaseIndex::find(const std::string& dir, const struct stat& st, std::string_view name) {
    const bool ascii = is_ascii(name);
    const std::string folded = fold_name(name);
    {
        std::lock_guard lock(mu_);
        if (ready()) {
            drain();
            const Key key{st.st_dev, st.st_ino};
            auto it = folders_.find(key);
            Folder* f = it != folders_.end() ? &it->second : build(dir, key);
            if (f) {
                // Changes made while the folder was read.
                if (it == folders_.end()) {
                    drain();
                    auto again = folders_.find(key);
                    f = again != folders_.end() ? &again->second : nullptr;
                }
            }
            if (f) {
                f->used = ++clock_;
                // Names moved away from a busy folder and never asked for
                // again are settled now and then, so they do not pile up.
                if (f->unsure.size() > kMaxUnsure) {
                    const std::vector<std::string> keys(f->unsure.begin(), f->unsure.end());
                    for (const auto& k : keys) confirm(*f, dir, k);
                } else if (f->unsure.count(folded)) {
                    confirm(*f, dir, folded);
                }
                auto hit = f->names.find(folded);
                if (hit == f->names.end()) return std::nullopt;
                const std::string* first = nullptr;
                for (const auto& have : hit->second) {
                    if (have == name) return have;
                    if (!first && matches(have, name, ascii, folded)) first = &have;
                }
                return first ? std::optional<std::string>(*first) : std::nullopt;
            }
        }
    }
    return scan_for(dir, name);
}

namespace {

// The flock() of folders this process makes names in. Its threads share
// one hold of each folder (they exclude one another per name, below), so
// files made by many threads in one folder never queue on it; other
// processes wait until no thread here is making a name there.
//
// A folder's descriptor stays open after its hold ends, so each further
// name made there costs two flock() calls, not an open, a check and a
// close. That is sound: a folder that is open cannot be freed, so no other
// folder can have its device and inode, and a path whose stat shows them
// names this very folder.
class FolderLocks {
public:
    using Key = std::pair<dev_t, ino_t>;

    // Takes or shares the hold of folder `key`, which `dir` named when it
    // was looked at: 0, or an errno (ESTALE: `dir` has named another folder
    // since). After 0 the caller leaves.
    int enter(const std::string& dir, Key key) {
        Shard& s = shard(key);
        std::unique_lock lock(s.mu);
        s.adopt();
        Held& h = s.held[key];
        ++h.users;
        s.cv.wait(lock, [&] { return !h.taking; });
        if (h.locked) return 0;
        // Nobody here is inside the folder: this thread takes the hold.
        h.taking = true;
        int fd = h.fd;
        lock.unlock();
        int e = 0;
        if (fd < 0) {
            fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            struct stat st {};
            if (fd < 0)
                e = errno;
            else if (::fstat(fd, &st) != 0 || st.st_dev != key.first || st.st_ino != key.second)
                e = ESTALE;
        }
        while (!e && ::flock(fd, LOCK_EX) != 0)
            if (errno != EINTR) e = errno;
        if (e && fd >= 0) ::close(fd);
        lock.lock();
        h.taking = false;
        s.cv.notify_all();
        if (e) {
            h.fd = -1;
            if (--h.users == 0) s.held.erase(key);
            return e;
        }
        h.fd = fd;
        h.locked = true;
        return 0;
    }

    void leave(Key key) {
        Shard& s = shard(key);
        std::lock_guard lock(s.mu);
        auto it = s.held.find(key);
        if (it == s.held.end()) return;
        Held& h = it->second;
        h.used = ++s.clock;
        if (--h.users > 0) return;
        // Released under the lock, so no thread here takes the hold anew
        // before it is gone. Should that fail, closing releases it.
        if (::flock(h.fd, LOCK_UN) != 0) {
            ::close(h.fd);
            h.fd = -1;
        }
        h.locked = false;
        s.trim();
    }

private:
    // Folders kept open without a hold, per shard.
    static constexpr std::size_t kIdle = 4;

    struct Held {
        int fd = -1;
        int users = 0;        // threads inside, or waiting to be
        bool taking = false;  // a thread waits for the flock
        bool locked = false;  // this process holds the flock
        std::uint64_t used = 0;
    };
    struct Shard {
        std::mutex mu;
        std::condition_variable cv;
        std::map<Key, Held> held;
        pid_t owner = 0;
        std::uint64_t clock = 0;

        void adopt() {  // under mu
            if (owner == this_process()) return;
            // A forked child shares its parent's open descriptions and with
            // them the parent's holds: it opens its own.
            for (auto& [k, h] : held)
                if (h.fd >= 0) ::close(h.fd);
            held.clear();
            owner = this_process();
        }
        void trim() {  // under mu: closes the least recently used idle folders past kIdle
            for (;;) {
                std::size_t idle = 0;
                auto oldest = held.end();
                for (auto it = held.begin(); it != held.end(); ++it) {
                    if (it->second.users > 0) continue;
                    ++idle;
                    if (oldest == held.end() || it->second.used < oldest->second.used) oldest = it;
                }
                if (idle <= kIdle) return;
                if (oldest->second.fd >= 0) ::close(oldest->second.fd);
                held.erase(oldest);
            }
        }
    };
    Shard& shard(Key key) { return shards_[static_cast<std::size_t>(key.second ^ key.first) % shards_.size()]; }

    // Threads making names in different folders seldom meet on one lock.
    std::array<Shard, 16> shards_;
};

}  // namespace

int make_case_blind(CaseIndex& index, const std::string& dir, std::string_view name,
                    const std::function<int(const std::string& path)>& make, std::string* made) {
    static FolderLocks folders;
    static std::array<std::mutex, 256> names;  // this process's makers of one name
    struct stat ds {};
    int e = 0;
    for (int tries = 0; tries < 8; ++tries) {
        if (::stat(dir.c_str(), &ds) != 0) return errno;
        if (!S_ISDIR(ds.st_mode)) return ENOTDIR;
        e = folders.enter(dir, {ds.st_dev, ds.st_ino});
        if (e != ESTALE) break;
    }
    if (e) return e;
    const std::size_t slot =
        std::hash<std::string>{}(fold_name(name)) ^ std::hash<std::uint64_t>{}(ds.st_ino ^ (std::uint64_t{ds.st_dev} << 40));
    int rc = 0;
    {
        std::lock_guard one(names[slot % names.size()]);
        // The index answers the exact spelling first, as every lookup takes it.
        std::string path = dir + '/';
        if (auto found = index.find(dir, ds, name))
            path += *found;
        else
            path.append(name);
        rc = make(path);
        if (rc == 0 && made) *made = std::move(path);
    }
    folders.leave({ds.st_dev, ds.st_ino});
    return rc;
}

}  // namespace tolv::host::emu
