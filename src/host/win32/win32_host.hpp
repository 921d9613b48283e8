#pragma once
// The real Windows machine: registry, environment, known folders, files,
// console tools, named pipes, hardware and the Credential Manager. Windows
// path text is the OS's own path text here, so to_native/from_native are
// identities.
#include <memory>

#include "host/host.hpp"

namespace tolv::host {

// The Windows Credential Manager: one generic credential per (service, user)
// whose target is "{user}.{service}", whose user name is `user` and whose
// blob holds the secret as UTF-16LE without a terminating zero.
class WinCredentialStore final : public CredentialStore {
public:
    // The store takes at most this many bytes of secret.
    static constexpr std::size_t kMaxBlobBytes = 5 * 512;

    HResult<std::optional<std::string>> read(const std::string& service, const std::string& user) override;
    HStatus write(const std::string& service, const std::string& user, const std::string& secret) override;
    HStatus remove(const std::string& service, const std::string& user) override;
};

class Win32Host final : public Host {
public:
    Win32Host();
    ~Win32Host() override;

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
    WinCredentialStore creds_;
};

}  // namespace tolv::host
