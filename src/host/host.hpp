#pragma once
// The one door to every Windows service the launcher uses. The core speaks
// Windows path text (UTF-8, backslashes) and never touches the OS directly;
// `win32/` is the real machine, `emulated/` a simulated one under a root
// folder on Linux.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace tolv::host {

// An OS failure: the system's own message and its error number, shown to the
// player as every system failure is (os_error_text).
struct OsError {
    std::string message;
    int code = 0;
    std::string text() const { return os_error_text(message, code); }
};

template <class T>
using HResult = std::expected<T, OsError>;
using HStatus = std::expected<void, OsError>;

// Portable error numbers the core may test for. Hosts map them to their own
// codes (Win32 ERROR_*, errno) when they build an OsError.
// CrossDevice: a rename between two volumes, which only a copy can do.
// NoSpace: the volume (or the user's quota on it) is full; only room made
// on it mends that.
enum class ErrKind { NotFound, AccessDenied, AlreadyExists, NotEmpty, InvalidInput, CrossDevice, NoSpace, Other };
ErrKind classify(const OsError& e);

// ---------------------------------------------------------------- registry
enum class Hive { CurrentUser, LocalMachine };

enum class RegType { Sz, ExpandSz, MultiSz, Dword, Qword, Binary, Other };

struct RegValue {
    RegType type = RegType::Sz;
    // Sz/ExpandSz: text; MultiSz: strings; Dword/Qword: number; Binary/Other: bytes.
    std::variant<std::string, std::vector<std::string>, std::uint64_t, std::vector<std::uint8_t>> data;

    static RegValue sz(std::string s) { return {RegType::Sz, std::move(s)}; }
    static RegValue expand_sz(std::string s) { return {RegType::ExpandSz, std::move(s)}; }
    static RegValue multi_sz(std::vector<std::string> v) { return {RegType::MultiSz, std::move(v)}; }
    static RegValue dword(std::uint32_t v) { return {RegType::Dword, std::uint64_t{v}}; }
    static RegValue binary(std::vector<std::uint8_t> b) { return {RegType::Binary, std::move(b)}; }
};

// ------------------------------------------------------------- file system
// Which file or folder a path leads to, whatever the path: its volume and
// its number there (Windows: volume serial and file index; emulated: device
// and inode).
struct FileId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const FileId&) const = default;
};

struct FileMeta {
    bool is_dir = false;
    bool is_file = false;
    bool is_link = false;  // only from symlink_metadata / listings: a symlink, junction or other reparse point
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;  // since the Unix epoch
    std::optional<FileId> id;      // absent where the call that gave it does not tell
};

struct DirEntry {
    std::string name;  // UTF-8
    FileMeta meta;     // of the entry itself, links not followed
    // False when the OS name is no valid Unicode (bytes that are no UTF-8, an
    // unpaired UTF-16 surrogate) or holds a backslash (a Linux name on the
    // emulated machine). `name` then shows it escaped ("a\xff", "a\ud800",
    // "a\x5cb"): the backslash keeps it apart from every real name, and no
    // path built from it reaches the entry.
    bool name_valid = true;
};

// Random-access reading, for archives and dumps.
class ReadFile {
public:
    virtual ~ReadFile() = default;
    virtual std::uint64_t size() const = 0;
    // Reads up to n bytes at offset; fewer only at end of file.
    virtual HResult<std::size_t> read_at(std::uint64_t offset, void* buf, std::size_t n) = 0;
    // The file that was opened, whatever its path leads to by now; absent
    // where the system does not tell.
    virtual std::optional<FileId> id() const = 0;
};

// Streamed creation: create/truncate, write in pieces, then finish.
class WriteFile {
public:
    virtual ~WriteFile() = default;
    virtual HStatus write(const void* data, std::size_t n) = 0;
    virtual HStatus finish() = 0;  // flush and close; errors surface here
};

// An exclusive advisory lock on a file, held until the object goes (or the
// process ends, however it ends).
class FileLock {
public:
    virtual ~FileLock() = default;
};

// ---------------------------------------------------------------- processes
struct ToolOutput {
    std::string out;  // raw bytes of standard output
    int exit_code = 0;
};

// A connected duplex byte stream (named pipe).
class Pipe {
public:
    virtual ~Pipe() = default;
    virtual HStatus write_all(const void* data, std::size_t n) = 0;
    // Reads exactly n bytes or fails (a closed peer is an error).
    virtual HStatus read_exact(void* buf, std::size_t n) = 0;
};

// ---------------------------------------------------------------- hardware
struct Adapter {
    std::string description;
    std::uint64_t dedicated_video_memory = 0;
    std::uint32_t vendor_id = 0;
    bool software = false;
};

struct CpuInfo {
    std::string brand;
    std::uint32_t logical_processors = 0;
};

enum class KnownFolder { LocalAppData, RoamingAppData, Videos, Pictures };

// ------------------------------------------------------------- credentials
// One generic secret per (service, user). Absent is not an error.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual HResult<std::optional<std::string>> read(const std::string& service, const std::string& user) = 0;
    virtual HStatus write(const std::string& service, const std::string& user, const std::string& secret) = 0;
    virtual HStatus remove(const std::string& service, const std::string& user) = 0;
};

class Host {
public:
    virtual ~Host() = default;

    // Registry. Missing key or value is an OsError of kind NotFound.
    virtual HResult<RegValue> reg_read(Hive hive, std::string_view key, std::string_view name) = 0;
    virtual HResult<bool> reg_key_exists(Hive hive, std::string_view key) = 0;
    // Creates the key (and its parents) when missing.
    virtual HStatus reg_write(Hive hive, std::string_view key, std::string_view name, const RegValue& value) = 0;
    virtual HStatus reg_delete(Hive hive, std::string_view key, std::string_view name) = 0;

    // Environment and known folders.
    virtual std::optional<std::string> env(std::string_view name) = 0;
    virtual std::optional<std::string> known_folder(KnownFolder folder) = 0;

    // File system, Windows path text in and out.
    virtual HResult<FileMeta> metadata(std::string_view path) = 0;          // links followed
    virtual HResult<FileMeta> symlink_metadata(std::string_view path) = 0;  // links not followed
    bool exists(std::string_view path) { return !path.empty() && metadata(path).has_value(); }
    virtual HResult<std::vector<DirEntry>> list_dir(std::string_view path) = 0;
    // Reading opens plain files only (links followed), and never waits for
    // what is behind the path: a folder, a pipe or a device is refused at
    // once.
    virtual HResult<std::string> read_file(std::string_view path) = 0;
    virtual HResult<std::unique_ptr<ReadFile>> open_read(std::string_view path) = 0;
    // Writing likewise takes a plain file only (made when missing): a
    // folder, a pipe or a device is refused at once, never cut or written.
    virtual HStatus write_file(std::string_view path, std::string_view bytes) = 0;  // create or truncate
    virtual HResult<std::unique_ptr<WriteFile>> create_file(std::string_view path) = 0;
    virtual HStatus copy_file(std::string_view from, std::string_view to) = 0;  // overwrites
    virtual HStatus rename(std::string_view from, std::string_view to) = 0;     // replaces a file at `to`
    // The same, only where nothing stands at `to` (any spelling): AlreadyExists
    // otherwise. A call that fails leaves nothing of its own at `to`.
    virtual HStatus copy_file_new(std::string_view from, std::string_view to) = 0;
    virtual HStatus rename_new(std::string_view from, std::string_view to) = 0;
    // Gives the file at `from` (the entry itself, a link not followed) a
    // second name `to`, where nothing stands (any spelling): AlreadyExists
    // otherwise. No bytes are written, so a full volume does not stop it.
    // Only on one volume (CrossDevice otherwise), and only where the volume
    // keeps several names per file: a volume that does not refuses it.
    virtual HStatus link_file(std::string_view from, std::string_view to) = 0;
    virtual HStatus remove_file(std::string_view path) = 0;                     // also removes a link itself
    virtual HStatus remove_dir(std::string_view path) = 0;                      // empty folder or a link to one
    virtual HStatus create_dirs(std::string_view path) = 0;                     // existing folder is fine
    // Deletes a folder and everything under it; links inside are removed as
    // links, never followed. A link at `path` is removed as a link; a plain
    // file there is refused (not a folder) and left in place.
    virtual HStatus remove_tree(std::string_view path) = 0;
    // Takes the exclusive lock of `path` (the file is created when missing),
    // waiting while anyone else holds it: another thread of this process
    // or another process. The lock binds only those who take it. Only a
    // plain file on a disk is locked: a folder, a pipe, a socket, a device
    // or a link to none of them is refused, and a link to nothing is never
    // followed to make a file where it leads.
    virtual HResult<std::unique_ptr<FileLock>> lock_file(std::string_view path) = 0;
    // The same without waiting: no lock (null) while anyone else holds it.
    virtual HResult<std::unique_ptr<FileLock>> try_lock_file(std::string_view path) = 0;
    // Where the host keeps this path on the real OS (for the web view's file
    // scheme and the desktop opener). Empty when the path maps nowhere.
    virtual std::optional<std::filesystem::path> to_native(std::string_view path) = 0;
    // The inverse: a native path as Windows path text (host form when it lies
    // outside every emulated drive); empty when no path text reaches it (a
    // name that a path would split or could not spell).
    virtual std::string from_native(const std::filesystem::path& p) = 0;

    // Processes. `tool` is a bare name found on the search path; no shell,
    // no console window, empty stdin, stdout captured, stderr discarded.
    virtual HResult<ToolOutput> run_tool(std::string_view tool, const std::vector<std::string>& args) = 0;
    // Starts a program by bare name with arguments; never waited for.
    virtual HStatus start_detached(std::string_view program, const std::vector<std::string>& args) = 0;
    // Opens a URL in the user's default browser.
    virtual HStatus open_browser(std::string_view url) = 0;

    // \\?\pipe\NAME
    virtual HResult<std::unique_ptr<Pipe>> connect_pipe(std::string_view name) = 0;

    // Hardware facts.
    virtual std::vector<Adapter> adapters() = 0;
    virtual CpuInfo cpu() = 0;
    virtual std::uint64_t memory_bytes() = 0;

    virtual CredentialStore& credentials() = 0;
};

}  // namespace tolv::host
