// The file system on the mapped paths: metadata, listing, reading, writing,
// copying, renaming and removing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "host/emulated/case_index.hpp"
#include "host/emulated/emulated_common.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;

namespace tolv::host {

using emu::err;
using emu::err_from;

namespace {

FileMeta meta_of(const struct stat& st, bool link) {
    FileMeta m;
    m.is_link = link;
    m.is_dir = S_ISDIR(st.st_mode);
    m.is_file = S_ISREG(st.st_mode);
    m.size = m.is_file ? static_cast<std::uint64_t>(st.st_size) : 0;
    m.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    m.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return m;
}

class FdReadFile final : public ReadFile {
public:
    FdReadFile(int fd, const struct stat& st)
        : fd_(fd), size_(static_cast<std::uint64_t>(st.st_size)),
          id_{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} {}
    ~FdReadFile() override { ::close(fd_); }
    std::uint64_t size() const override { return size_; }
    std::optional<FileId> id() const override { return id_; }
    HResult<std::size_t> read_at(std::uint64_t offset, void* buf, std::size_t n) override {
        std::size_t done = 0;
        while (done < n) {
            ssize_t r = ::pread(fd_, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(offset + done));
            if (r < 0) {
                if (errno == EINTR) continue;
                return err(errno);
            }
            if (r == 0) break;
            done += static_cast<std::size_t>(r);
        }
        return done;
    }

private:
    int fd_;
    std::uint64_t size_;
    FileId id_;
};

class FdWriteFile final : public WriteFile {
public:
    explicit FdWriteFile(int fd) : fd_(fd) {}
    ~FdWriteFile() override {
        if (fd_ >= 0) ::close(fd_);
    }
    HStatus write(const void* data, std::size_t n) override {
        if (fd_ < 0) return err(EBADF);
        const char* p = static_cast<const char*>(data);
        while (n > 0) {
            ssize_t w = ::write(fd_, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                return err(errno);
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return {};
    }
    HStatus finish() override {
        if (fd_ < 0) return err(EBADF);
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return err(errno);
        return {};
    }

private:
    int fd_;
};

// Opens a plain file for reading, links followed. The open itself never
// waits (a pipe with no writer would hold it for good), and what it opened
// is checked before anything is read: a folder or a pipe, socket or device
// is refused.
int open_regular(const fs::path& p, struct stat& st) {
    int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -errno;
    int e = 0;
    if (::fstat(fd, &st) != 0) e = errno;
    else if (S_ISDIR(st.st_mode)) e = EISDIR;
    else if (!S_ISREG(st.st_mode)) e = ENXIO;
    // Plain files never wait; the flag goes so reads stay ordinary.
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) e = errno;
    if (e) {
        ::close(fd);
        return -e;
    }
    return fd;
}

// flock() binds the open file description, so a second open of the same
// file blocks even in the same process, and the lock goes with the process.
class FlockLock final : public FileLock {
public:
    explicit FlockLock(int fd) : fd_(fd) {}
    ~FlockLock() override { ::close(fd_); }

private:
    int fd_;
};

// Copies the plain file `from` to `to` and answers 0 or the errno of the
// step that failed, so a full disk says so: the standard library's copy
// reports every failure of a copy that stopped part way as an input/output
// error. Not `fresh`: `to` is made when missing, else replaced. `fresh`: `to`
// must not exist, and a copy that fails part way is taken back. `half` copies only
// the first half (a change cut short by the crash-point hook).
int copy_native(const fs::path& from, const std::string& to, bool fresh, bool half) {
    struct stat st {};
    const int in = open_regular(from, st);
    if (in < 0) return -in;
    int out = -1;
    int e = 0;
    if (fresh) {
        out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
        if (out < 0) e = errno;
    } else {
        // Opened without cutting it first: it may be the source itself.
        // Opened without waiting, as a pipe there would hold the open.
        out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat ost {};
        if (out < 0) e = errno;
        if (!e && ::fstat(out, &ost) != 0) e = errno;
        if (!e && !S_ISREG(ost.st_mode)) e = ENXIO;
        if (!e && ost.st_dev == st.st_dev && ost.st_ino == st.st_ino) e = EEXIST;
        if (!e && ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) & ~O_NONBLOCK) != 0) e = errno;
        if (!e && ::ftruncate(out, 0) != 0) e = errno;
        if (!e && ::fchmod(out, st.st_mode & 07777) != 0) e = errno;
    }
    // In the kernel where the file system can, else through a buffer; both
    // go on from the offsets reached.
    std::size_t left = half ? static_cast<std::size_t>(st.st_size) / 2 : SIZE_MAX;
    bool in_kernel = true;
    std::vector<char> buf;
    while (!e && left > 0) {
        if (in_kernel) {
            const ssize_t n =
                ::copy_file_range(in, nullptr, out, nullptr, std::min(left, std::size_t{1} << 30), 0);
            if (n > 0) {
                left -= static_cast<std::size_t>(n);
                continue;
            }
            if (n == 0) break;
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM) {
                in_kernel = false;
                buf.resize(std::size_t{1} << 18);
                continue;
            }
            e = errno;
            break;
        }
        const ssize_t got = ::read(in, buf.data(), std::min(left, buf.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) e = errno;
        if (got <= 0) break;
        left -= static_cast<std::size_t>(got);
        for (ssize_t done = 0; done < got && !e;) {
            const ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(got - done));
            if (w > 0) done += w;
            else if (w == 0) e = EIO;  // a plain file takes at least one byte or says why not
            else if (errno != EINTR) e = errno;
        }
    }
    ::close(in);
    if (out >= 0 && ::close(out) != 0 && !e) e = errno;
    if (e && out >= 0 && fresh && !half) ::unlink(to.c_str());
    return e;
}

// Runs `make` (0 or an errno) on native path `p` as a case-blind creation
// in its folder, so that two callers making two spellings of one new name
// at once make one entry.
int make_at(emu::CaseIndex& names, const fs::path& p, const std::function<int(const std::string&)>& make) {
    return emu::make_case_blind(names, p.parent_path().native(), p.filename().native(), make);
}

// A listed name, and whether a path built from it reaches the entry. No
// path reaches a name that is no UTF-8, nor one holding a backslash, which
// every path of this machine takes for a separator (in host form too): such
// a name is shown escaped, its backslashes as \x5c, never repaired, so no
// two names show alike and none shows as a name a path reaches.
std::pair<std::string, bool> listed_name(std::string_view n) {
    const bool utf8 = text::is_valid_utf8(n);
    if (utf8 && n.find('\\') == std::string_view::npos) return {std::string(n), true};
    std::string out;
    out.reserve(n.size());
    for (char c : n) {
        if (c == '\\') out += "\\x5c";
        else out += c;
    }
    // Only ASCII was replaced: the bytes that were no UTF-8 still are not.
    return {utf8 ? std::move(out) : text::escape_invalid_utf8(out), false};
}

}  // namespace

HResult<std::unique_ptr<FileLock>> EmulatedHost::take_lock(std::string_view path, bool wait) {
    auto p = map(path, FsOp::Write);
    if (!p) return std::unexpected(p.error());
    int fd = -1;
    if (int e = make_at(*names_, *p, [&](const std::string& at) {
            // Opened without waiting, as a pipe there would hold the open;
            // made only where nothing stands, so a link to nothing is not
            // followed to make a file where it leads.
            constexpr int kOpen = O_RDWR | O_NONBLOCK | O_CLOEXEC;
            fd = ::open(at.c_str(), kOpen);
            if (fd < 0 && errno == ENOENT) fd = ::open(at.c_str(), kOpen | O_CREAT | O_EXCL, 0644);
            // Made meanwhile by another taker, or a link to nothing.
            if (fd < 0 && errno == EEXIST) fd = ::open(at.c_str(), kOpen);
            return fd < 0 ? errno : 0;
        }))
        return err(e);
    // Only a plain file: what else stands there is no lock of ours.
    struct stat st {};
    int e = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    while (!e && ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) {
            ::close(fd);
            return nullptr;
        }
        e = errno;
    }
    if (e) {
        ::close(fd);
        return err(e);
    }
    return std::unique_ptr<FileLock>(new FlockLock(fd));
}

HResult<std::unique_ptr<FileLock>> EmulatedHost::lock_file(std::string_view path) { return take_lock(path, true); }

HResult<std::unique_ptr<FileLock>> EmulatedHost::try_lock_file(std::string_view path) {
    return take_lock(path, false);
}

HResult<FileMeta> EmulatedHost::metadata(std::string_view path) {
    auto p = map(path, FsOp::Metadata);
    if (!p) return std::unexpected(p.error());
    struct stat st {};
    if (::stat(p->c_str(), &st) != 0) return err(errno);
    return meta_of(st, false);
}

HResult<FileMeta> EmulatedHost::symlink_metadata(std::string_view path) {
    auto p = map(path, FsOp::Metadata);
    if (!p) return std::unexpected(p.error());
    struct stat st {};
    if (::lstat(p->c_str(), &st) != 0) return err(errno);
    return meta_of(st, S_ISLNK(st.st_mode));
}

HResult<std::vector<DirEntry>> EmulatedHost::list_dir(std::string_view path) {
    auto p = map(path, FsOp::List);
    if (!p) return std::unexpected(p.error());
    int dfd = ::open(p->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return err(errno);
    DIR* d = ::fdopendir(dfd);
    if (!d) { int e = errno; ::close(dfd); return err(e); }
    std::vector<DirEntry> out;
    errno = 0;
    while (dirent* de = ::readdir(d)) {
        const char* n = de->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        struct stat st {};
        if (::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        auto [name, valid] = listed_name(n);
        out.push_back({std::move(name), meta_of(st, S_ISLNK(st.st_mode)), valid});
        errno = 0;
    }
    int e = errno;
    ::closedir(d);
    if (e) return err(e);
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
}

HResult<std::string> EmulatedHost::read_file(std::string_view path) {
    auto p = map(path, FsOp::Read);
    if (!p) return std::unexpected(p.error());
    struct stat st {};
    int fd = open_regular(*p, st);
    if (fd < 0) return err(-fd);
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return err(e);
        }
        if (r == 0) break;
        out.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fd);
    return out;
}

HResult<std::unique_ptr<ReadFile>> EmulatedHost::open_read(std::string_view path) {
    auto p = map(path, FsOp::Read);
    if (!p) return std::unexpected(p.error());
    struct stat st {};
    int fd = open_regular(*p, st);
    if (fd < 0) return err(-fd);
    return std::unique_ptr<ReadFile>(new FdReadFile(fd, st));
}

HStatus EmulatedHost::write_file(std::string_view path, std::string_view bytes) {
    if (change_is_struck()) {
        if (auto f = open_for_write(path)) (void)(*f)->write(bytes.data(), bytes.size() / 2);
        power_off();
    }
    auto f = open_for_write(path);
    if (!f) return std::unexpected(f.error());
    if (auto w = (*f)->write(bytes.data(), bytes.size()); !w) return w;
    return (*f)->finish();
}

HResult<std::unique_ptr<WriteFile>> EmulatedHost::create_file(std::string_view path) {
    change();
    return open_for_write(path);
}

HResult<std::unique_ptr<WriteFile>> EmulatedHost::open_for_write(std::string_view path) {
    auto p = map(path, FsOp::Write);
    if (!p) return std::unexpected(p.error());
    int fd = -1;
    if (int e = make_at(*names_, *p, [&](const std::string& at) {
            // Opened without waiting, as a pipe there would hold the open,
            // and cut only once it shows to be a plain file.
            fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
            return fd < 0 ? errno : 0;
        }))
        return err(e);
    // O_NONBLOCK means nothing for a plain file, so it stays; a new file
    // (the common case: every entry of an archive) needs no cut.
    struct stat st {};
    int e = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    if (!e && st.st_size > 0 && ::ftruncate(fd, 0) != 0) e = errno;
    if (e) {
        ::close(fd);
        return err(e);
    }
    return std::unique_ptr<WriteFile>(new FdWriteFile(fd));
}

HStatus EmulatedHost::copy_file(std::string_view from, std::string_view to) {
    return copy_to(from, to, CopyTarget::Over);
}

HStatus EmulatedHost::copy_file_new(std::string_view from, std::string_view to) {
    return copy_to(from, to, CopyTarget::New);
}

HStatus EmulatedHost::copy_to(std::string_view from, std::string_view to, CopyTarget target) {
    auto a = map(from, FsOp::Copy);
    if (!a) return std::unexpected(a.error());
    auto b = map(to, {FsOp::Copy, FsOp::Write});  // a write failure on the target also stops a copy
    if (!b) return std::unexpected(b.error());
    const bool struck = change_is_struck();
    // Made under the folder's hold, where the name (any spelling) is looked up.
    if (int e = make_at(*names_, *b, [&](const std::string& at) {
            const int rc = copy_native(*a, at, target == CopyTarget::New, struck);
            if (struck) power_off();
            return rc;
        }))
        return err(e);
    return {};
}

HStatus EmulatedHost::rename(std::string_view from, std::string_view to) { return move_to(from, to, 0); }

HStatus EmulatedHost::rename_new(std::string_view from, std::string_view to) {
    return move_to(from, to, RENAME_NOREPLACE);
}

HStatus EmulatedHost::move_to(std::string_view from, std::string_view to, unsigned flags) {
    change();
    auto a = map(from, FsOp::Rename);
    if (!a) return std::unexpected(a.error());
    auto b = map(to, {FsOp::Rename, FsOp::Write});  // replacing the target writes it
    if (!b) return std::unexpected(b.error());
    if (int e = make_at(*names_, *b, [&](const std::string& at) {
            return ::renameat2(AT_FDCWD, a->c_str(), AT_FDCWD, at.c_str(), flags) != 0 ? errno : 0;
        }))
        return err(e);
    return {};
}

HStatus EmulatedHost::link_file(std::string_view from, std::string_view to) {
    change();
    auto a = map(from, FsOp::Link);
    if (!a) return std::unexpected(a.error());
    auto b = map(to, {FsOp::Link, FsOp::Write});
    if (!b) return std::unexpected(b.error());
    if (int e = make_at(*names_, *b, [&](const std::string& at) {
            return ::linkat(AT_FDCWD, a->c_str(), AT_FDCWD, at.c_str(), 0) != 0 ? errno : 0;
        }))
        return err(e);
    return {};
}

HStatus EmulatedHost::remove_file(std::string_view path) {
    change();
    auto p = map(path, FsOp::Remove);
    if (!p) return std::unexpected(p.error());
    struct stat st {};
    if (::lstat(p->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return err(EISDIR);
    if (::unlink(p->c_str()) != 0) return err(errno);
    return {};
}

HStatus EmulatedHost::remove_dir(std::string_view path) {
    change();
    auto p = map(path, FsOp::Remove);
    if (!p) return std::unexpected(p.error());
    struct stat st {};
    if (::lstat(p->c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (::unlink(p->c_str()) != 0) return err(errno);
        return {};
    }
    if (::rmdir(p->c_str()) != 0) return err(errno);
    return {};
}

HStatus EmulatedHost::create_dirs(std::string_view path) {
    change();
    auto p = map(path, FsOp::CreateDirs);
    if (!p) return std::unexpected(p.error());
    // The folders that exist are taken as they are spelled (the mapping
    // found them); each missing one is made in its parent as one case-blind
    // step, in the spelling another maker may have given it meanwhile.
    std::string at = p->lexically_normal().native();
    while (at.size() > 1 && at.back() == '/') at.pop_back();
    std::vector<std::string> missing;
    struct stat st {};
    while (::stat(at.c_str(), &st) != 0) {
        if (errno != ENOENT) return err(errno);
        const std::size_t slash = at.rfind('/');
        if (slash == std::string::npos || slash == 0) return err(ENOENT);
        missing.push_back(at.substr(slash + 1));
        at.resize(slash);
    }
    if (!S_ISDIR(st.st_mode)) return err(missing.empty() ? EEXIST : ENOTDIR);
    for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
        const bool last = std::next(name) == missing.rend();
        std::string made;
        int e = emu::make_case_blind(
            *names_, at, *name,
            [&](const std::string& dir) {
                if (::mkdir(dir.c_str(), 0777) == 0) return 0;
                const int code = errno;
                struct stat ds {};
                if (code != EEXIST || ::stat(dir.c_str(), &ds) != 0) return code;
                return S_ISDIR(ds.st_mode) ? 0 : (last ? EEXIST : ENOTDIR);
            },
            &made);
        if (e) return err(e);
        at = std::move(made);
    }
    return {};
}

namespace {
// Deletes `p` and, for a real folder, everything beneath it; links are
// removed as links. Goes on past failures (a locked file must not keep the
// rest) and reports the first one. `forced` holds test-injected failures.
HStatus remove_tree_native(const fs::path& p, const std::map<std::string, int>& forced,
                           const std::function<void()>& each) {
    if (!forced.empty())
        if (auto f = forced.find(text::ascii_lower(p.string())); f != forced.end()) return err(f->second);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return err(errno);
    if (!S_ISDIR(st.st_mode)) {
        each();
        if (::unlink(p.c_str()) != 0) return err(errno);
        return {};
    }
    std::error_code ec;
    std::vector<fs::path> children;
    for (fs::directory_iterator it(p, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        children.push_back(it->path());
    HStatus first{};
    if (ec) first = err_from(ec);
    for (const auto& c : children)
        if (auto r = remove_tree_native(c, forced, each); !r && first) first = r;
    each();
    if (::rmdir(p.c_str()) != 0 && first) first = err(errno);
    return first;
}
}  // namespace

HStatus EmulatedHost::remove_tree(std::string_view path) {
    auto p = map(path, FsOp::Remove);
    if (!p) return std::unexpected(p.error());
    // A folder tree only (a link to one goes as a link): a plain file at the
    // path is not ours to delete.
    struct stat top {};
    if (::lstat(p->c_str(), &top) == 0 && !S_ISDIR(top.st_mode) && !S_ISLNK(top.st_mode)) return err(ENOTDIR);
    std::map<std::string, int> forced;  // lower-cased native path -> error
    {
        std::lock_guard lock(mu_);
        for (const auto& [fop, fpath, code] : failures_)
            if (fop == FsOp::Remove || fop == FsOp::Any)
                if (auto np = map_pure(fpath)) forced[text::ascii_lower(np->lexically_normal().string())] = code;
    }
    return remove_tree_native(p->lexically_normal(), forced, [this] { change(); });
}

}  // namespace tolv::host
