#pragma once
// A simulated Windows machine under one root folder on Linux:
//   <root>/c/...        drive C: (lower-case letter per drive)
//   <root>/registry.json
//   <root>/machine.json environment, known folders, adapters, cpu, memory
//   <root>/pipe/NAME    named pipe \\?\pipe\NAME (Unix socket)
// Console tools and explorer are found by bare name on the process PATH.
// One file per service (emulated_registry, _files, _process, _pipes,
// _machine); Windows path text is mapped to the root in emulated_paths.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>

#include "host/host.hpp"

namespace tolv::host {

namespace emu {
class CaseIndex;
}

// File operations a test can make fail on a chosen path.
enum class FsOp { Metadata, List, Read, Write, Copy, Rename, Link, Remove, CreateDirs, Any };

class EmulatedHost final : public Host {
public:
    // `creds` defaults to the desktop's Secret Service (libsecret).
    explicit EmulatedHost(std::filesystem::path root, std::unique_ptr<CredentialStore> creds = nullptr);
    ~EmulatedHost() override;

    // The root named by TOLVANIQUE_WINDOWS_ROOT, else
    // $XDG_DATA_HOME/tolvanique-launcher/windows (created when missing).
    static std::filesystem::path default_root();

    const std::filesystem::path& root() const { return root_; }

    // Test switch: every later `op` on `path` (Windows text, compared after
    // normalisation ignoring ASCII case) fails with OS error `code` (errno).
    void inject_failure(FsOp op, std::string_view path, int code);
    void clear_failures();

    // Test switch: the machine loses power at its `n`th change from now on
    // (a file written, copied, renamed or removed, a folder made or
    // removed, a registry value set or deleted, a console tool run). The
    // process ends on the spot; a write or copy struck in the middle is
    // left half done. 0 switches it off.
    void cut_power_at(std::uint64_t n);

    HResult<RegValue> reg_read(Hive hive, std::string_view key, std::string_view name) override;
    HResult<bool> reg_key_exists(Hive hive, std::string_view key) override;
    HStatus reg_write(Hive hive, std::string_view key, std::string_view name, const RegValue& value) override;
    HStatus reg_delete(Hive hive, std::string_view key, std::string_view name) override;

    std::optional<std::string> env(std::string_view name) override;
    std::optional<std::string> known_folder(KnownFolder folder) override;

    HResult<FileMeta> metadata(std::string_view path) override;
    HResult<FileMeta> symlink_metadata(std::string_view path) override;
    HResult<std::vector<DirEntry>> list_dir(std::string_view path) override;
    HResult<std::string> read_file(std::string_view path) override;
    HResult<std::unique_ptr<ReadFile>> open_read(std::string_view path) override;
    HStatus write_file(std::string_view path, std::string_view bytes) override;
    HResult<std::unique_ptr<WriteFile>> create_file(std::string_view path) override;
    HStatus copy_file(std::string_view from, std::string_view to) override;
    HStatus rename(std::string_view from, std::string_view to) override;
    HStatus copy_file_new(std::string_view from, std::string_view to) override;
    HStatus rename_new(std::string_view from, std::string_view to) override;
    HStatus link_file(std::string_view from, std::string_view to) override;
    HStatus remove_file(std::string_view path) override;
    HStatus remove_dir(std::string_view path) override;
    HStatus create_dirs(std::string_view path) override;
    HStatus remove_tree(std::string_view path) override;
    HResult<std::unique_ptr<FileLock>> lock_file(std::string_view path) override;
    HResult<std::unique_ptr<FileLock>> try_lock_file(std::string_view path) override;
    std::optional<std::filesystem::path> to_native(std::string_view path) override;
    std::string from_native(const std::filesystem::path& p) override;

    HResult<ToolOutput> run_tool(std::string_view tool, const std::vector<std::string>& args) override;
    HStatus start_detached(std::string_view program, const std::vector<std::string>& args) override;
    HStatus open_browser(std::string_view url) override;

    HResult<std::unique_ptr<Pipe>> connect_pipe(std::string_view name) override;

    std::vector<Adapter> adapters() override;
    CpuInfo cpu() override;
    std::uint64_t memory_bytes() override;

    CredentialStore& credentials() override;

private:
    // The native path, after the failures injected for any of `ops`.
    HResult<std::filesystem::path> map(std::string_view path, std::initializer_list<FsOp> ops);
    HResult<std::filesystem::path> map(std::string_view path, FsOp op) { return map(path, {op}); }
    // With `last_as_written`, the last name is kept as written (its maker
    // looks it up) and only the folders above it are looked up.
    HResult<std::filesystem::path> map_pure(std::string_view path, bool last_as_written = false) const;
    int injected(std::string_view path, FsOp op);  // 0 when no failure is set
    HResult<std::unique_ptr<WriteFile>> open_for_write(std::string_view path);
    // The lock of both lock calls; null when `wait` is off and another holds it.
    HResult<std::unique_ptr<FileLock>> take_lock(std::string_view path, bool wait);
    // Over: `to` is made when missing, else replaced. New: only where nothing
    // stands at `to` (any spelling).
    enum class CopyTarget { Over, New };
    HStatus copy_to(std::string_view from, std::string_view to, CopyTarget target);
    // renameat2 `flags`: 0 replaces a file at `to`, RENAME_NOREPLACE refuses.
    HStatus move_to(std::string_view from, std::string_view to, unsigned flags);
    // Counts one change; the struck one ends the process before it is made.
    void change();
    // Counts one change; true for the struck one, which the caller leaves
    // half done before calling power_off().
    bool change_is_struck();
    [[noreturn]] static void power_off();
    std::filesystem::path root_;
    std::unique_ptr<CredentialStore> creds_;
    // Names of the folders searched ignoring case (it keeps its own lock).
    std::unique_ptr<emu::CaseIndex> names_;
    std::mutex mu_;  // registry file and failure table
    std::vector<std::tuple<FsOp, std::string, int>> failures_;
    // Whether any failure is set, so file operations of a machine without
    // them (every one but a test's) never wait on the lock.
    std::atomic<bool> any_failure_{false};
    std::atomic<std::uint64_t> changes_{0};
    std::atomic<std::uint64_t> cut_at_{0};
};

// An OsError from an errno value, with the system's message.
OsError os_error(int code);

}  // namespace tolv::host
