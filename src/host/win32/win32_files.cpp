#ifdef _WIN32
// The file system on Windows path text. A "link" is a reparse point whose
// tag is a name surrogate (symbolic link, junction): one that names another
// place. Other reparse points (cloud placeholders, dedup) hold their own
// data and are treated as the files and folders they are.
#include <algorithm>
#include <limits>
#include <optional>

#include "host/win32/win.hpp"
#include "host/win32/win32_host.hpp"
#include "util/text.hpp"
#include "util/winpath.hpp"

namespace tolv::host {
namespace {

using win::fail;
using win::fail_last;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kChunk = 1u << 20;

struct RawInfo {
    DWORD attrs = 0;
    DWORD tag = 0;  // reparse tag, when attrs has FILE_ATTRIBUTE_REPARSE_POINT
    std::uint64_t size = 0;
    FILETIME modified{};
    std::optional<FileId> id;  // only from an open handle
    bool on_disk = true;       // false for a pipe or a device (a link may lead to one)
};

bool is_link(const RawInfo& r) {
    return (r.attrs & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(r.tag);
}

std::int64_t unix_ns(FILETIME ft) {
    constexpr std::int64_t kEpoch = 116444736000000000LL;  // 1970-01-01 in 100 ns units since 1601
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::uint64_t t = (std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
    if (t > static_cast<std::uint64_t>(kMax)) return kMax;
    std::int64_t d = static_cast<std::int64_t>(t) - kEpoch;
    if (d > kMax / 100) return kMax;
    if (d < -(kMax / 100)) return -kMax;
    return d * 100;
}

// `links_seen`: the info is of the entry itself, so a link shows as a link
// (neither file nor folder); otherwise it is of what the path leads to.
FileMeta to_meta(const RawInfo& r, bool links_seen) {
    FileMeta m;
    m.is_link = links_seen && is_link(r);
    m.is_dir = !m.is_link && (r.attrs & FILE_ATTRIBUTE_DIRECTORY);
    m.is_file = !m.is_link && !m.is_dir && r.on_disk;
    m.size = m.is_file ? r.size : 0;
    m.modified_ns = unix_ns(r.modified);
    m.id = r.id;
    return m;
}

RawInfo from_find(const WIN32_FIND_DATAW& fd) {
    RawInfo r;
    r.attrs = fd.dwFileAttributes;
    if (r.attrs & FILE_ATTRIBUTE_REPARSE_POINT) r.tag = fd.dwReserved0;
    r.size = (std::uint64_t{fd.nFileSizeHigh} << 32) | fd.nFileSizeLow;
    r.modified = fd.ftLastWriteTime;
    return r;
}

class FindHandle {
public:
    explicit FindHandle(HANDLE h) : h_(h) {}
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    ~FindHandle() {
        if (h_ != INVALID_HANDLE_VALUE) ::FindClose(h_);
    }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// What the directory says about one path (no link followed). Used when the
// file itself cannot be opened, e.g. a paging file.
HResult<RawInfo> find_info(const std::wstring& w) {
    if (w.find_first_of(L"*?") != std::wstring::npos) return fail(ERROR_INVALID_NAME);
    WIN32_FIND_DATAW fd{};
    FindHandle f(::FindFirstFileExW(w.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0));
    if (f.get() == INVALID_HANDLE_VALUE) return fail_last();
    return from_find(fd);
}

HResult<RawInfo> raw_info(const std::wstring& w, bool follow) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    // No access asked: attributes are readable even where the data is not.
    win::Handle h(::CreateFileW(w.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!h) {
        DWORD e = ::GetLastError();
        if (e == ERROR_SHARING_VIOLATION) {
            auto f = find_info(w);
            if (f && !(follow && (f->attrs & FILE_ATTRIBUTE_REPARSE_POINT))) return f;
        }
        return fail(e);
    }
    // A pipe or a device is neither file nor folder, whatever it tells of
    // itself (a pipe answers as a file would).
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) {
        RawInfo r;
        r.on_disk = false;
        return r;
    }
    BY_HANDLE_FILE_INFORMATION bh{};
    if (!::GetFileInformationByHandle(h.get(), &bh)) return fail_last();
    RawInfo r;
    r.attrs = bh.dwFileAttributes;
    r.size = (std::uint64_t{bh.nFileSizeHigh} << 32) | bh.nFileSizeLow;
    r.modified = bh.ftLastWriteTime;
    r.id = FileId{bh.dwVolumeSerialNumber, (std::uint64_t{bh.nFileIndexHigh} << 32) | bh.nFileIndexLow};
    if (!follow && (r.attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        FILE_ATTRIBUTE_TAG_INFO ti{};
        if (::GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &ti, sizeof ti)) r.tag = ti.ReparseTag;
    }
    return r;
}

struct Found {
    std::wstring name;
    RawInfo info;
};

// The entries of a folder, "." and ".." left out, in the system's order.
HResult<std::vector<Found>> enumerate(const std::wstring& dir) {
    std::wstring pattern = win::child_path(dir, L"*");
    WIN32_FIND_DATAW fd{};
    FindHandle f(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                    FIND_FIRST_EX_LARGE_FETCH));
    std::vector<Found> out;
    if (f.get() == INVALID_HANDLE_VALUE) {
        DWORD e = ::GetLastError();
        // An empty drive root has no "." entry and so nothing at all.
        if (e == ERROR_FILE_NOT_FOUND) {
            auto r = raw_info(dir, true);
            if (r && (r->attrs & FILE_ATTRIBUTE_DIRECTORY)) return out;
        }
        return fail(e);
    }
    do {
        std::wstring_view name(fd.cFileName);
        if (name == L"." || name == L"..") continue;
        out.push_back({std::wstring(name), from_find(fd)});
    } while (::FindNextFileW(f.get(), &fd));
    if (DWORD e = ::GetLastError(); e != ERROR_NO_MORE_FILES) return fail(e);
    return out;
}

HStatus write_all(HANDLE h, const void* data, std::size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        DWORD part = n > kChunk ? kChunk : static_cast<DWORD>(n);
        DWORD wrote = 0;
        if (!::WriteFile(h, p, part, &wrote, nullptr)) return fail_last();
        if (wrote == 0) return fail(ERROR_WRITE_FAULT);
        p += wrote;
        n -= wrote;
    }
    return {};
}

class WinReadFile final : public ReadFile {
public:
    WinReadFile(win::Handle h, std::uint64_t size) : h_(std::move(h)), size_(size) {
        BY_HANDLE_FILE_INFORMATION bh{};
        if (::GetFileInformationByHandle(h_.get(), &bh))
            id_ = FileId{bh.dwVolumeSerialNumber, (std::uint64_t{bh.nFileIndexHigh} << 32) | bh.nFileIndexLow};
    }
    std::uint64_t size() const override { return size_; }
    std::optional<FileId> id() const override { return id_; }

    HResult<std::size_t> read_at(std::uint64_t offset, void* buf, std::size_t n) override {
        auto* p = static_cast<char*>(buf);
        std::size_t done = 0;
        while (done < n) {
            std::uint64_t at = offset + done;
            OVERLAPPED ov{};
            ov.Offset = static_cast<DWORD>(at);
            ov.OffsetHigh = static_cast<DWORD>(at >> 32);
            std::size_t want = n - done;
            DWORD part = want > kChunk ? kChunk : static_cast<DWORD>(want);
            DWORD got = 0;
            if (!::ReadFile(h_.get(), p + done, part, &got, &ov)) {
                DWORD e = ::GetLastError();
                if (e == ERROR_HANDLE_EOF) break;
                return fail(e);
            }
            if (got == 0) break;
            done += got;
        }
        return done;
    }

private:
    win::Handle h_;
    std::uint64_t size_;
    std::optional<FileId> id_;
};

class WinWriteFile final : public WriteFile {
public:
    explicit WinWriteFile(win::Handle h) : h_(std::move(h)) {}

    HStatus write(const void* data, std::size_t n) override {
        if (!h_) return fail(ERROR_INVALID_HANDLE);
        return write_all(h_.get(), data, n);
    }

    HStatus finish() override {
        if (!h_) return fail(ERROR_INVALID_HANDLE);
        if (!h_.close()) return fail_last();
        return {};
    }

private:
    win::Handle h_;
};

HResult<win::Handle> open_existing_for_read(std::string_view path) {
    auto w = win::os_path(path);
    if (!w) return std::unexpected(w.error());
    win::Handle h(::CreateFileW(w->c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    if (!h) return fail_last();
    // A link may lead to a pipe or a device, whose reads would wait: only
    // files on a disk are read.
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) return fail(ERROR_NOT_SUPPORTED);
    return h;
}

// Deletes one file or empty folder that is not a link. A read-only attribute
// does not keep it (a tree removal takes everything); it is put back when the
// deletion fails anyway.
DWORD delete_plain(const std::wstring& p, bool dir) {
    auto del = [&] { return dir ? ::RemoveDirectoryW(p.c_str()) : ::DeleteFileW(p.c_str()); };
    if (del()) return ERROR_SUCCESS;
    DWORD e = ::GetLastError();
    if (e != ERROR_ACCESS_DENIED) return e;
    DWORD a = ::GetFileAttributesW(p.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_READONLY)) return e;
    DWORD cleared = a & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (!::SetFileAttributesW(p.c_str(), cleared ? cleared : FILE_ATTRIBUTE_NORMAL)) return e;
    if (del()) return ERROR_SUCCESS;
    ::SetFileAttributesW(p.c_str(), a);
    return e;
}

// A link goes with the call that matches its kind; its target is untouched.
DWORD delete_link(const std::wstring& p, const RawInfo& r) {
    BOOL ok = (r.attrs & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(p.c_str()) : ::DeleteFileW(p.c_str());
    return ok ? ERROR_SUCCESS : ::GetLastError();
}

HStatus status_of(DWORD code) {
    if (code == ERROR_SUCCESS) return {};
    return fail(code);
}

bool is_not_found(DWORD e) { return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND; }

}  // namespace

HResult<FileMeta> Win32Host::metadata(std::string_view path) {
    auto w = win::os_path(path);
    if (!w) return std::unexpected(w.error());
    auto r = raw_info(*w, true);
    if (!r) return std::unexpected(r.error());
    return to_meta(*r, false);
}

HResult<FileMeta> Win32Host::symlink_metadata(std::string_view path) {
    auto w = win::os_path(path);
    if (!w) return std::unexpected(w.error());
    auto r = raw_info(*w, false);
    if (!r) return std::unexpected(r.error());
    return to_meta(*r, true);
}

HResult<std::vector<DirEntry>> Win32Host::list_dir(std::string_view path) {
    auto w = win::os_path(path);
    if (!w) return std::unexpected(w.error());
    auto found = enumerate(*w);
    if (!found) return std::unexpected(found.error());
    std::vector<DirEntry> out;
    out.reserve(found->size());
    for (const auto& f : *found) {
        // An unpaired surrogate is shown escaped, never replaced: two such
        // names would otherwise become one.
        const std::u16string_view u(reinterpret_cast<const char16_t*>(f.name.data()), f.name.size());
        const bool valid = text::is_valid_utf16(u);
        out.push_back({valid ? win::narrow(f.name) : text::escape_invalid_utf16(u), to_meta(f.info, true), valid});
    }
    return out;
}

HResult<std::string> Win32Host::read_file(std::string_view path) {
    auto h = open_existing_for_read(path);
    if (!h) return std::unexpected(h.error());
    std::string out;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(h->get(), &size) && size.QuadPart > 0) out.reserve(static_cast<std::size_t>(size.QuadPart));
    for (;;) {
        std::size_t at = out.size();
        out.resize(at + kChunk);
        DWORD got = 0;
        if (!::ReadFile(h->get(), out.data() + at, kChunk, &got, nullptr)) {
            DWORD e = ::GetLastError();
            out.resize(at);
            if (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE) break;
            return fail(e);
        }
        out.resize(at + got);
        if (got == 0) break;
    }
    return out;
}

HResult<std::unique_ptr<ReadFile>> Win32Host::open_read(std::string_view path) {
    auto h = open_existing_for_read(path);
    if (!h) return std::unexpected(h.error());
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h->get(), &size)) return fail_last();
    return std::unique_ptr<ReadFile>(new WinReadFile(std::move(*h), static_cast<std::uint64_t>(size.QuadPart)));
}

HStatus Win32Host::write_file(std::string_view path, std::string_view bytes) {
    auto f = create_file(path);
    if (!f) return std::unexpected(f.error());
    if (auto w = (*f)->write(bytes.data(), bytes.size()); !w) return w;
    return (*f)->finish();
}

HResult<std::unique_ptr<WriteFile>> Win32Host::create_file(std::string_view path) {
    auto w = win::os_path(path);
    if (!w) return std::unexpected(w.error());
    // Open-or-create, then cut to nothing: unlike CREATE_ALWAYS this also
    // works on a file that carries the hidden or system attribute.
    win::Handle h(::CreateFileW(w->c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    if (!h) return fail_last();
    // A link may lead to a pipe or a device, whose writes would wait: only
    // files on a disk are written.
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) return fail(ERROR_NOT_SUPPORTED);
    if (!::SetEndOfFile(h.get())) return fail_last();
    return std::unique_ptr<WriteFile>(new WinWriteFile(std::move(h)));
}

namespace {
// LockFileEx binds the handle: a second handle on the same file waits, in
// this process too, and the lock goes when the handle is closed or the
// process ends.
class WinFileLock final : public FileLock {
public:
    explicit WinFileLock(win::Handle h) : h_(std::move(h)) {}
    ~WinFileLock() override {
        OVERLAPPED ov{};
        ::UnlockFileEx(h_.get(), 0, 1, 0, &ov);
    }

private:
    win::Handle h_;
};
}  // namespace

namespace {

HResult<std::unique_ptr<FileLock>> take_lock(std::string_view path, bool wait) {
    auto w = win::os_path(path);
    if (!w) return std::unexpected(w.error());
    auto open = [&](DWORD disposition, DWORD flags) {
        return win::Handle(::CreateFileW(w->c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, disposition,
                                         FILE_ATTRIBUTE_NORMAL | flags, nullptr));
    };
    win::Handle h = open(OPEN_EXISTING, 0);
    // Made only where nothing stands (a link is not followed), so a link to
    // nothing does not make a file where it leads.
    if (!h && is_not_found(::GetLastError())) {
        h = open(CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT);
        // Made meanwhile by another taker, or a link to nothing.
        if (!h && ::GetLastError() == ERROR_FILE_EXISTS) h = open(OPEN_EXISTING, 0);
    }
    if (!h) return fail_last();
    // Only a file on a disk: a pipe or a device (a link may lead to one)
    // is no lock of ours.
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) return fail(ERROR_NOT_SUPPORTED);
    OVERLAPPED ov{};
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (!::LockFileEx(h.get(), flags, 0, 1, 0, &ov)) {
        if (!wait && ::GetLastError() == ERROR_LOCK_VIOLATION) return nullptr;
        return fail_last();
    }
    return std::unique_ptr<FileLock>(new WinFileLock(std::move(h)));
}

}  // namespace

HResult<std::unique_ptr<FileLock>> Win32Host::lock_file(std::string_view path) { return take_lock(path, true); }

HResult<std::unique_ptr<FileLock>> Win32Host::try_lock_file(std::string_view path) { return take_lock(path, false); }

namespace {

// `op` on both paths in the system's form; false from it is the system's error.
template <class Op>
HStatus on_both(std::string_view from, std::string_view to, Op op) {
    auto a = win::os_path(from);
    if (!a) return std::unexpected(a.error());
    auto b = win::os_path(to);
    if (!b) return std::unexpected(b.error());
    if (!op(a->c_str(), b->c_str())) return fail_last();
    return {};
}

}  // namespace

HStatus Win32Host::copy_file(std::string_view from, std::string_view to) {
    return on_both(from, to, [](const wchar_t* a, const wchar_t* b) { return ::CopyFileW(a, b, FALSE); });
}

HStatus Win32Host::rename(std::string_view from, std::string_view to) {
    return on_both(from, to,
                   [](const wchar_t* a, const wchar_t* b) { return ::MoveFileExW(a, b, MOVEFILE_REPLACE_EXISTING); });
}

// A copy that fails part way is deleted by the system.
HStatus Win32Host::copy_file_new(std::string_view from, std::string_view to) {
    return on_both(from, to, [](const wchar_t* a, const wchar_t* b) { return ::CopyFileW(a, b, TRUE); });
}

HStatus Win32Host::rename_new(std::string_view from, std::string_view to) {
    return on_both(from, to, [](const wchar_t* a, const wchar_t* b) { return ::MoveFileExW(a, b, 0); });
}

HStatus Win32Host::link_file(std::string_view from, std::string_view to) {
    return on_both(from, to, [](const wchar_t* a, const wchar_t* b) { return ::CreateHardLinkW(b, a, nullptr); });
}

HStatus Win32Host::remove_file(std::string_view path) {
    auto w = win::os_path(path);
    if (!w) return std::unexpected(w.error());
    // A link to a folder is a folder entry to Windows; it still goes here.
    if (auto r = raw_info(*w, false); r && is_link(*r)) return status_of(delete_link(*w, *r));
    if (!::DeleteFileW(w->c_str())) return fail_last();
    return {};
}

HStatus Win32Host::remove_dir(std::string_view path) {
    auto w = win::os_path(path);
    if (!w) return std::unexpected(w.error());
    if (auto r = raw_info(*w, false); r && is_link(*r)) return status_of(delete_link(*w, *r));
    if (!::RemoveDirectoryW(w->c_str())) return fail_last();
    return {};
}

HStatus Win32Host::create_dirs(std::string_view path) {
    if (path.empty()) return fail(ERROR_PATH_NOT_FOUND);
    auto is_dir = [](const std::wstring& w) {
        DWORD a = ::GetFileAttributesW(w.c_str());
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
    };
    // Walk up until a folder can be made or exists, then make the rest
    // downwards.
    std::vector<std::wstring> pending;
    std::string cur(path);
    for (;;) {
        auto w = win::os_path(cur);
        if (!w) return std::unexpected(w.error());
        if (::CreateDirectoryW(w->c_str(), nullptr)) break;
        DWORD e = ::GetLastError();
        if (is_dir(*w)) break;
        if (!is_not_found(e)) return fail(e);
        auto up = winpath::parent(cur);
        if (!up || up->empty() || *up == cur) return fail(e);
        pending.push_back(std::move(*w));
        cur = std::move(*up);
    }
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        if (::CreateDirectoryW(it->c_str(), nullptr)) continue;
        DWORD e = ::GetLastError();
        if (!is_dir(*it)) return fail(e);  // someone else may have made it meanwhile
    }
    return {};
}

HStatus Win32Host::remove_tree(std::string_view path) {
    // Absolute \\?\ form, so paths deep inside the tree stay usable.
    auto top = win::os_path(path, true);
    if (!top) return std::unexpected(top.error());
    auto info = raw_info(*top, false);
    if (!info) return std::unexpected(info.error());
    if (is_link(*info)) return status_of(delete_link(*top, *info));
    // A folder tree only: a plain file at the path is not ours to delete.
    if (!(info->attrs & FILE_ATTRIBUTE_DIRECTORY)) return status_of(ERROR_DIRECTORY);

    // Goes on past failures (a file held open by another program) so that
    // everything that can go, goes; the first failure is reported.
    DWORD first = ERROR_SUCCESS;
    auto note = [&](DWORD e) {
        if (first == ERROR_SUCCESS) first = e;
    };
    std::vector<std::wstring> todo{*top};
    std::vector<std::wstring> folders;  // parents before children
    while (!todo.empty()) {
        std::wstring dir = std::move(todo.back());
        todo.pop_back();
        folders.push_back(dir);
        auto entries = enumerate(dir);
        if (!entries) {
            note(static_cast<DWORD>(entries.error().code));
            continue;
        }
        for (const auto& e : *entries) {
            std::wstring child = win::child_path(dir, e.name);
            if (is_link(e.info))
                note(delete_link(child, e.info));
            else if (e.info.attrs & FILE_ATTRIBUTE_DIRECTORY)
                todo.push_back(std::move(child));
            else
                note(delete_plain(child, false));
        }
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) note(delete_plain(*it, true));
    return status_of(first);
}

}  // namespace tolv::host
#endif  // _WIN32
