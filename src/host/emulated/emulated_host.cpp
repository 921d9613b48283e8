#include "host/emulated/emulated_host.hpp"

#include <fcntl.h>
#include <dirent.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/emulated/secret_store.hpp"
#include "util/text.hpp"
#include "util/winpath.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace tolv::host {

OsError os_error(int code) { return OsError{std::strerror(code), code}; }

ErrKind classify(const OsError& e) {
    switch (e.code) {
        case ENOENT:
        case ENOTDIR:
            return ErrKind::NotFound;
        case EACCES:
        case EPERM:
            return ErrKind::AccessDenied;
        case EEXIST:
            return ErrKind::AlreadyExists;
        case ENOTEMPTY:
            return ErrKind::NotEmpty;
        case EINVAL:
            return ErrKind::InvalidInput;
        default:
            return ErrKind::Other;
    }
}

namespace {

std::unexpected<OsError> err(int code) { return std::unexpected(os_error(code)); }
std::unexpected<OsError> err_from(const std::error_code& ec) { return std::unexpected(os_error(ec.value())); }

// --------------------------------------------------------------- JSON files
nlohmann::json read_json_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return nlohmann::json::object();
    std::stringstream ss;
    ss << in.rdbuf();
    auto v = nlohmann::json::parse(ss.str(), nullptr, false);
    if (v.is_discarded() || !v.is_object()) return nlohmann::json::object();
    return v;
}

bool write_file_atomic(const fs::path& p, const std::string& bytes) {
    fs::path tmp = p;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) return false;
    }
    std::error_code ec;
    fs::rename(tmp, p, ec);
    return !ec;
}

std::string hive_name(Hive h) { return h == Hive::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE"; }

std::string full_key(Hive h, std::string_view key) {
    std::string k(key);
    while (!k.empty() && k.back() == '\\') k.pop_back();
    while (!k.empty() && k.front() == '\\') k.erase(k.begin());
    return k.empty() ? hive_name(h) : hive_name(h) + "\\" + k;
}

// Finds the stored spelling of `name` among an object's members, ignoring ASCII case.
const std::string* find_ci(const nlohmann::json& obj, std::string_view name) {
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (text::iequals_ascii(it.key(), name)) return &it.key();
    return nullptr;
}

FileMeta meta_of(const struct stat& st, bool link) {
    FileMeta m;
    m.is_link = link;
    m.is_dir = S_ISDIR(st.st_mode);
    m.is_file = S_ISREG(st.st_mode);
    m.size = m.is_file ? static_cast<std::uint64_t>(st.st_size) : 0;
    m.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return m;
}

class FdReadFile final : public ReadFile {
public:
    FdReadFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~FdReadFile() override { ::close(fd_); }
    std::uint64_t size() const override { return size_; }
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

class SocketPipe final : public Pipe {
public:
    explicit SocketPipe(int fd) : fd_(fd) {}
    ~SocketPipe() override { ::close(fd_); }
    HStatus write_all(const void* data, std::size_t n) override {
        const char* p = static_cast<const char*>(data);
        while (n > 0) {
            ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
            if (w < 0) {
                if (errno == EINTR) continue;
                return err(errno);
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return {};
    }
    HStatus read_exact(void* buf, std::size_t n) override {
        char* p = static_cast<char*>(buf);
        while (n > 0) {
            ssize_t r = ::recv(fd_, p, n, 0);
            if (r < 0) {
                if (errno == EINTR) continue;
                return err(errno);
            }
            if (r == 0) return std::unexpected(OsError{"The pipe has been ended.", EPIPE});
            p += r;
            n -= static_cast<std::size_t>(r);
        }
        return {};
    }

private:
    int fd_;
};

// Spawns `program` (looked up on PATH) with stdin from /dev/null; stdout to
// `out_fd` (or /dev/null when -1), stderr to /dev/null.
HResult<pid_t> spawn(const std::string& program, const std::vector<std::string>& args, int out_fd) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return err(rc);
    return pid;
}

bool bad_name(std::string_view s) { return text::contains_nul(s); }

}  // namespace

EmulatedHost::EmulatedHost(fs::path root, std::unique_ptr<CredentialStore> creds)
    : root_(std::move(root)), creds_(std::move(creds)) {}

EmulatedHost::~EmulatedHost() = default;

fs::path EmulatedHost::default_root() {
    if (const char* r = std::getenv("TOLVANIQUE_WINDOWS_ROOT"); r && *r) return fs::path(r);
    fs::path data;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
        data = x;
    else if (const char* h = std::getenv("HOME"); h && *h)
        data = fs::path(h) / ".local" / "share";
    else
        data = "/tmp";
    fs::path root = data / "tolvanique-launcher" / "windows";
    std::error_code ec;
    fs::create_directories(root, ec);
    return root;
}

void EmulatedHost::inject_failure(FsOp op, std::string_view path, int code) {
    std::lock_guard lock(mu_);
    failures_.emplace_back(op, winpath::normalize(path), code);
}

void EmulatedHost::clear_failures() {
    std::lock_guard lock(mu_);
    failures_.clear();
}

HResult<fs::path> EmulatedHost::map(std::string_view path, FsOp op) {
    if (path.empty()) return err(ENOENT);
    if (bad_name(path)) return err(EINVAL);
    if (auto code = injected(path, op)) return err(code);
    return map_pure(path);
}

int EmulatedHost::injected(std::string_view path, FsOp op) {
    {
        std::lock_guard lock(mu_);
        if (!failures_.empty()) {
            std::string key = text::ascii_lower(winpath::normalize(path));
            for (const auto& [fop, fpath, code] : failures_)
                if ((fop == op || fop == FsOp::Any) && text::ascii_lower(fpath) == key) return code;
        }
    }
    return 0;
}

HResult<fs::path> EmulatedHost::map_pure(std::string_view path) const {
    if (path.empty()) return err(ENOENT);
    if (bad_name(path)) return err(EINVAL);
    if (path.front() == '/') return fs::path(std::string(path));  // host form, used as it is
    std::size_t root_len = winpath::root_length(path);
    if (root_len < 3 || path[1] != ':') return err(ENOENT);  // relative, UNC or drive-relative: nothing there
    char drive = static_cast<char>(path[0] | 0x20);
    fs::path out = root_ / std::string(1, drive);
    std::string norm = winpath::normalize(path);
    auto parts = winpath::components(norm);
    // Windows names ignore case: take the exact spelling when it is there
    // (the common case, one lstat), else look each component up in its
    // folder ignoring case; a name that matches nothing is kept as written.
    fs::path exact = out;
    for (auto c : parts) exact /= std::string(c);
    struct stat st {};
    if (parts.empty() || ::lstat(exact.c_str(), &st) == 0) return exact;
    bool searching = true;
    for (auto c : parts) {
        std::string name(c);
        if (searching) {
            fs::path direct = out / name;
            if (::lstat(direct.c_str(), &st) != 0) {
                bool ascii = std::all_of(name.begin(), name.end(), [](char ch) { return (ch & 0x80) == 0; });
                std::string want = ascii ? name : text::lower(name);
                std::error_code ec;
                bool found = false;
                for (fs::directory_iterator it(out, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
                    std::string have = it->path().filename().string();
                    // ASCII names compare without ICU; only non-ASCII ones need full folding.
                    if (ascii ? text::iequals_ascii(have, want) : text::lower(have) == want) {
                        name = have;
                        found = true;
                        break;
                    }
                }
                searching = found;
            }
        }
        out /= name;
    }
    return out;
}

// ------------------------------------------------------------------ registry
HResult<RegValue> EmulatedHost::reg_read(Hive hive, std::string_view key, std::string_view name) {
    if (bad_name(key) || bad_name(name)) return err(EINVAL);
    std::lock_guard lock(mu_);
    auto reg = read_json_file(root_ / "registry.json");
    const std::string* k = find_ci(reg, full_key(hive, key));
    if (!k || !reg[*k].is_object()) return err(ENOENT);
    const auto& values = reg[*k];
    const std::string* n = find_ci(values, name);
    if (!n) return err(ENOENT);
    const auto& v = values[*n];
    if (!v.is_object()) return err(EINVAL);
    std::string type = v.value("type", "");
    const auto& data = v.contains("data") ? v["data"] : nlohmann::json();
    if ((type == "REG_SZ" || type == "REG_EXPAND_SZ") && data.is_string())
        return RegValue{type == "REG_SZ" ? RegType::Sz : RegType::ExpandSz, data.get<std::string>()};
    if (type == "REG_MULTI_SZ" && data.is_array()) {
        std::vector<std::string> items;
        for (const auto& e : data)
            if (e.is_string()) items.push_back(e.get<std::string>());
        return RegValue::multi_sz(std::move(items));
    }
    if ((type == "REG_DWORD" || type == "REG_QWORD") && data.is_number_unsigned())
        return RegValue{type == "REG_DWORD" ? RegType::Dword : RegType::Qword, data.get<std::uint64_t>()};
    if (data.is_string()) {
        // REG_BINARY and unknown types keep their bytes as hex text.
        std::string hex = data.get<std::string>();
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        return RegValue{type == "REG_BINARY" ? RegType::Binary : RegType::Other, std::move(bytes)};
    }
    return RegValue{RegType::Other, std::vector<std::uint8_t>{}};
}

HResult<bool> EmulatedHost::reg_key_exists(Hive hive, std::string_view key) {
    if (bad_name(key)) return err(EINVAL);
    std::lock_guard lock(mu_);
    auto reg = read_json_file(root_ / "registry.json");
    return find_ci(reg, full_key(hive, key)) != nullptr;
}

HStatus EmulatedHost::reg_write(Hive hive, std::string_view key, std::string_view name, const RegValue& value) {
    if (bad_name(key) || bad_name(name)) return err(EINVAL);
    std::lock_guard lock(mu_);
    fs::path file = root_ / "registry.json";
    auto reg = read_json_file(file);
    std::string fk = full_key(hive, key);
    const std::string* k = find_ci(reg, fk);
    std::string kname = k ? *k : fk;
    if (!reg[kname].is_object()) reg[kname] = nlohmann::json::object();
    auto& values = reg[kname];
    const std::string* n = find_ci(values, name);
    std::string vname = n ? *n : std::string(name);
    nlohmann::json v;
    switch (value.type) {
        case RegType::Sz: v = {{"type", "REG_SZ"}, {"data", std::get<std::string>(value.data)}}; break;
        case RegType::ExpandSz: v = {{"type", "REG_EXPAND_SZ"}, {"data", std::get<std::string>(value.data)}}; break;
        case RegType::MultiSz:
            v = {{"type", "REG_MULTI_SZ"}, {"data", std::get<std::vector<std::string>>(value.data)}};
            break;
        case RegType::Dword: v = {{"type", "REG_DWORD"}, {"data", std::get<std::uint64_t>(value.data) & 0xFFFFFFFFu}}; break;
        case RegType::Qword: v = {{"type", "REG_QWORD"}, {"data", std::get<std::uint64_t>(value.data)}}; break;
        case RegType::Binary:
        case RegType::Other: {
            v = {{"type", value.type == RegType::Binary ? "REG_BINARY" : "REG_NONE"},
                 {"data", text::hex_lower(std::get<std::vector<std::uint8_t>>(value.data))}};
            break;
        }
    }
    values[vname] = v;
    if (!write_file_atomic(file, reg.dump(2, ' ', false, nlohmann::json::error_handler_t::replace))) return err(EIO);
    return {};
}

HStatus EmulatedHost::reg_delete(Hive hive, std::string_view key, std::string_view name) {
    if (bad_name(key) || bad_name(name)) return err(EINVAL);
    std::lock_guard lock(mu_);
    fs::path file = root_ / "registry.json";
    auto reg = read_json_file(file);
    const std::string* k = find_ci(reg, full_key(hive, key));
    if (!k || !reg[*k].is_object()) return err(ENOENT);
    auto& values = reg[*k];
    const std::string* n = find_ci(values, name);
    if (!n) return err(ENOENT);
    values.erase(*n);
    if (!write_file_atomic(file, reg.dump(2, ' ', false, nlohmann::json::error_handler_t::replace))) return err(EIO);
    return {};
}

// -------------------------------------------------------- environment, folders
namespace {
nlohmann::json machine_section(const fs::path& root, const char* name) {
    auto m = read_json_file(root / "machine.json");
    if (m.contains(name)) return m[name];
    return nullptr;
}
}  // namespace

std::optional<std::string> EmulatedHost::env(std::string_view name) {
    if (bad_name(name)) return std::nullopt;
    auto e = machine_section(root_, "environment");
    if (e.is_null()) {
        e = {{"LOCALAPPDATA", "C:\\Users\\player\\AppData\\Local"},
             {"APPDATA", "C:\\Users\\player\\AppData\\Roaming"},
             {"USERPROFILE", "C:\\Users\\player"}};
    }
    if (!e.is_object()) return std::nullopt;
    // Windows environment names ignore case.
    const std::string* k = find_ci(e, name);
    if (!k || !e[*k].is_string()) return std::nullopt;
    return e[*k].get<std::string>();
}

std::optional<std::string> EmulatedHost::known_folder(KnownFolder folder) {
    const char* key = nullptr;
    switch (folder) {
        case KnownFolder::LocalAppData: key = "LocalAppData"; break;
        case KnownFolder::RoamingAppData: key = "RoamingAppData"; break;
        case KnownFolder::Videos: key = "Videos"; break;
        case KnownFolder::Pictures: key = "Pictures"; break;
    }
    auto k = machine_section(root_, "known_folders");
    if (!k.is_null()) {
        if (k.is_object() && k.contains(key) && k[key].is_string()) return k[key].get<std::string>();
        return std::nullopt;
    }
    switch (folder) {
        case KnownFolder::LocalAppData: return env("LOCALAPPDATA");
        case KnownFolder::RoamingAppData: return env("APPDATA");
        case KnownFolder::Videos:
            if (auto u = env("USERPROFILE")) return winpath::join(*u, "Videos");
            return std::nullopt;
        case KnownFolder::Pictures:
            if (auto u = env("USERPROFILE")) return winpath::join(*u, "Pictures");
            return std::nullopt;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- file system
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
        std::string_view nv(n);
        out.push_back({text::is_valid_utf8(nv) ? std::string(nv) : text::repair_utf8(nv), meta_of(st, S_ISLNK(st.st_mode))});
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
    int fd = ::open(p->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(errno);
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
    int fd = ::open(p->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return err(e);
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return err(EISDIR);
    }
    return std::unique_ptr<ReadFile>(new FdReadFile(fd, static_cast<std::uint64_t>(st.st_size)));
}

HStatus EmulatedHost::write_file(std::string_view path, std::string_view bytes) {
    auto f = create_file(path);
    if (!f) return std::unexpected(f.error());
    if (auto w = (*f)->write(bytes.data(), bytes.size()); !w) return w;
    return (*f)->finish();
}

HResult<std::unique_ptr<WriteFile>> EmulatedHost::create_file(std::string_view path) {
    auto p = map(path, FsOp::Write);
    if (!p) return std::unexpected(p.error());
    int fd = ::open(p->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return err(errno);
    return std::unique_ptr<WriteFile>(new FdWriteFile(fd));
}

HStatus EmulatedHost::copy_file(std::string_view from, std::string_view to) {
    auto a = map(from, FsOp::Copy);
    if (!a) return std::unexpected(a.error());
    auto b = map(to, FsOp::Copy);
    if (!b) return std::unexpected(b.error());
    auto fw = map(to, FsOp::Write);  // a write failure on the target also stops a copy
    if (!fw) return std::unexpected(fw.error());
    std::error_code ec;
    fs::copy_file(*a, *b, fs::copy_options::overwrite_existing, ec);
    if (ec) return err_from(ec);
    return {};
}

HStatus EmulatedHost::rename(std::string_view from, std::string_view to) {
    auto a = map(from, FsOp::Rename);
    if (!a) return std::unexpected(a.error());
    auto b = map(to, FsOp::Rename);
    if (!b) return std::unexpected(b.error());
    if (::rename(a->c_str(), b->c_str()) != 0) return err(errno);
    return {};
}

HStatus EmulatedHost::remove_file(std::string_view path) {
    auto p = map(path, FsOp::Remove);
    if (!p) return std::unexpected(p.error());
    struct stat st {};
    if (::lstat(p->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return err(EISDIR);
    if (::unlink(p->c_str()) != 0) return err(errno);
    return {};
}

HStatus EmulatedHost::remove_dir(std::string_view path) {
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
    auto p = map(path, FsOp::CreateDirs);
    if (!p) return std::unexpected(p.error());
    std::error_code ec;
    fs::create_directories(*p, ec);
    if (ec) return err_from(ec);
    if (!fs::is_directory(*p, ec)) return err(EEXIST);
    return {};
}

namespace {
// Deletes `p` and, for a real folder, everything beneath it; links are
// removed as links. Goes on past failures (a locked file must not keep the
// rest) and reports the first one. `forced` holds test-injected failures.
HStatus remove_tree_native(const fs::path& p, const std::map<std::string, int>& forced) {
    if (!forced.empty())
        if (auto f = forced.find(text::ascii_lower(p.string())); f != forced.end()) return err(f->second);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return err(errno);
    if (!S_ISDIR(st.st_mode)) {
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
        if (auto r = remove_tree_native(c, forced); !r && first) first = r;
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
    return remove_tree_native(p->lexically_normal(), forced);
}

std::optional<fs::path> EmulatedHost::to_native(std::string_view path) {
    auto p = map(path, FsOp::Metadata);
    if (!p) return std::nullopt;
    return *p;
}

std::string EmulatedHost::from_native(const fs::path& p) {
    fs::path abs = p.lexically_normal();
    auto rel = abs.lexically_relative(root_.lexically_normal());
    if (!rel.empty() && *rel.begin() != ".." && rel.begin() != rel.end()) {
        std::string first = rel.begin()->string();
        if (first.size() == 1 && first[0] >= 'a' && first[0] <= 'z') {
            std::string out(1, static_cast<char>(first[0] - 32));
            out += ":\\";
            bool sep = false;
            for (auto it = std::next(rel.begin()); it != rel.end(); ++it) {
                if (it->empty()) continue;
                if (sep) out += '\\';
                out += text::repair_utf8(it->string());
                sep = true;
            }
            return out;
        }
    }
    return text::repair_utf8(abs.string());
}

// ------------------------------------------------------------------ processes
HResult<ToolOutput> EmulatedHost::run_tool(std::string_view tool, const std::vector<std::string>& args) {
    if (bad_name(tool) || tool.empty() || tool.find('/') != std::string_view::npos) return err(ENOENT);
    for (const auto& a : args)
        if (bad_name(a)) return err(EINVAL);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return err(errno);
    auto pid = spawn(std::string(tool), args, fds[1]);
    ::close(fds[1]);
    if (!pid) {
        ::close(fds[0]);
        return std::unexpected(pid.error());
    }
    ToolOutput out;
    char buf[8192];
    for (;;) {
        ssize_t r = ::read(fds[0], buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (r == 0) break;
        out.out.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    out.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    return out;
}

HStatus EmulatedHost::start_detached(std::string_view program, const std::vector<std::string>& args) {
    if (bad_name(program) || program.empty()) return err(ENOENT);
    for (const auto& a : args)
        if (bad_name(a)) return err(EINVAL);
    auto pid = spawn(std::string(program), args, -1);
    if (!pid) return std::unexpected(pid.error());
    // Never waited for by the caller; reap it so no zombie stays behind.
    std::thread([p = *pid] {
        int st = 0;
        while (::waitpid(p, &st, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

HStatus EmulatedHost::open_browser(std::string_view url) {
    if (bad_name(url)) return err(EINVAL);
    // $BROWSER is a colon-separated list of commands; "%s" takes the URL,
    // otherwise it is appended. The first that starts wins.
    if (const char* b = std::getenv("BROWSER"); b && *b) {
        std::string list(b);
        std::size_t start = 0;
        OsError last = os_error(ENOENT);
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            std::string cmd = list.substr(start, end - start);
            start = end + 1;
            if (cmd.empty()) continue;
            std::vector<std::string> words;
            std::istringstream ws(cmd);
            for (std::string w; ws >> w;) words.push_back(w);
            if (words.empty()) continue;
            bool placed = false;
            for (auto& w : words)
                if (auto pos = w.find("%s"); pos != std::string::npos) {
                    w.replace(pos, 2, url);
                    placed = true;
                }
            if (!placed) words.emplace_back(url);
            std::string prog = words.front();
            words.erase(words.begin());
            auto r = start_detached(prog, words);
            if (r) return r;
            last = r.error();
        }
        return std::unexpected(last);
    }
    return start_detached("xdg-open", {std::string(url)});
}

HResult<std::unique_ptr<Pipe>> EmulatedHost::connect_pipe(std::string_view name) {
    std::string_view n = name;
    for (std::string_view prefix : {"\\\\?\\pipe\\", "\\\\.\\pipe\\"})
        if (n.substr(0, prefix.size()) == prefix) n.remove_prefix(prefix.size());
    if (n.empty() || bad_name(n) || n.find('/') != std::string_view::npos || n.find('\\') != std::string_view::npos ||
        n == "." || n == "..")
        return err(EINVAL);
    fs::path sock = root_ / "pipe" / std::string(n);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (sock.native().size() >= sizeof addr.sun_path) return err(ENAMETOOLONG);
    std::memcpy(addr.sun_path, sock.c_str(), sock.native().size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return err(errno);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int e = errno;
        ::close(fd);
        return err(e == ECONNREFUSED ? ENOENT : e);
    }
    return std::unique_ptr<Pipe>(new SocketPipe(fd));
}

// ------------------------------------------------------------------- hardware
std::vector<Adapter> EmulatedHost::adapters() {
    std::vector<Adapter> out;
    auto a = machine_section(root_, "adapters");
    if (!a.is_array()) return out;
    for (const auto& e : a) {
        if (!e.is_object()) continue;
        Adapter ad;
        if (e.contains("description") && e["description"].is_string()) ad.description = e["description"];
        if (e.contains("dedicated_video_memory") && e["dedicated_video_memory"].is_number_unsigned())
            ad.dedicated_video_memory = e["dedicated_video_memory"];
        if (e.contains("vendor_id") && e["vendor_id"].is_number_unsigned()) ad.vendor_id = e["vendor_id"];
        if (e.contains("software") && e["software"].is_boolean()) ad.software = e["software"];
        out.push_back(std::move(ad));
    }
    return out;
}

CpuInfo EmulatedHost::cpu() {
    auto c = machine_section(root_, "cpu");
    if (c.is_object()) {
        CpuInfo info;
        if (c.contains("brand") && c["brand"].is_string()) info.brand = c["brand"];
        if (c.contains("logical_processors") && c["logical_processors"].is_number_unsigned())
            info.logical_processors = c["logical_processors"];
        return info;
    }
    CpuInfo info;
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("model name", 0) == 0) {
            auto colon = line.find(':');
            if (colon != std::string::npos) info.brand = std::string(text::trim(line.substr(colon + 1)));
            break;
        }
    }
    info.logical_processors = std::thread::hardware_concurrency();
    return info;
}

std::uint64_t EmulatedHost::memory_bytes() {
    auto m = machine_section(root_, "memory_bytes");
    if (m.is_number_unsigned()) return m.get<std::uint64_t>();
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

CredentialStore& EmulatedHost::credentials() {
    std::lock_guard lock(mu_);
    if (!creds_) creds_ = make_secret_service_store();
    return *creds_;
}

}  // namespace tolv::host
