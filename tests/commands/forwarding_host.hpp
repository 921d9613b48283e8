/*
 * Forwards each virtual call of host::Host unchanged to a wrapped host. A test subclasses it and
 * overrides only the calls it wants to fail or throw, while the rest keep reaching the temporary
 * machine. The forwarder keeps no state of its own beyond a reference to the wrapped host, which
 * must outlive it.
 */
#pragma once
// A host that passes every call to another one; tests override the calls
// they want to fail in ways the emulated machine cannot (a throwing layer).
#include "host/host.hpp"

namespace tolv::commands::test {

class ForwardingHost : public host::Host {
public:
    // Stores only a reference; the caller keeps ownership of h and must keep it alive for every
    // forwarded call.
    explicit ForwardingHost(host::Host& h) : h_(h) {}
    using Hive = host::Hive;
    // Short alias for the host result type, so each forwarding signature matches its base
    // declaration on one line.
    template <class T>
    using R = host::HResult<T>;
    R<host::RegValue> reg_read(Hive a, std::string_view b, std::string_view c) override { return h_.reg_read(a, b, c); }
    R<bool> reg_key_exists(Hive a, std::string_view b) override { return h_.reg_key_exists(a, b); }
    host::HStatus reg_write(Hive a, std::string_view b, std::string_view c, const host::RegValue& d) override {
        return h_.reg_write(a, b, c, d);
    }
    host::HStatus reg_delete(Hive a, std::string_view b, std::string_view c) override { return h_.reg_delete(a, b, c); }
    std::optional<std::string> env(std::string_view n) override { return h_.env(n); }
    std::optional<std::string> known_folder(host::KnownFolder f) override { return h_.known_folder(f); }
    R<host::FileMeta> metadata(std::string_view p) override { return h_.metadata(p); }
    R<host::FileMeta> symlink_metadata(std::string_view p) override { return h_.symlink_metadata(p); }
    R<std::vector<host::DirEntry>> list_dir(std::string_view p) override { return h_.list_dir(p); }
    R<std::string> read_file(std::string_view p) override { return h_.read_file(p); }
    // Ownership of the returned handle passes straight from the wrapped host to the caller, and
    // the forwarder keeps no hold on it.
    R<std::unique_ptr<host::ReadFile>> open_read(std::string_view p) override { return h_.open_read(p); }
    host::HStatus write_file(std::string_view p, std::string_view b) override { return h_.write_file(p, b); }
    R<std::unique_ptr<host::WriteFile>> create_file(std::string_view p) override { return h_.create_file(p); }
    host::HStatus copy_file(std::string_view a, std::string_view b) override { return h_.copy_file(a, b); }
    host::HStatus rename(std::string_view a, std::string_view b) override { return h_.rename(a, b); }
    host::HStatus copy_file_new(std::string_view a, std::string_view b) override { return h_.copy_file_new(a, b); }
    host::HStatus rename_new(std::string_view a, std::string_view b) override { return h_.rename_new(a, b); }
    host::HStatus link_file(std::string_view a, std::string_view b) override { return h_.link_file(a, b); }
    host::HStatus remove_file(std::string_view p) override { return h_.remove_file(p); }
    host::HStatus remove_dir(std::string_view p) override { return h_.remove_dir(p); }
    host::HStatus create_dirs(std::string_view p) override { return h_.create_dirs(p); }
    host::HStatus remove_tree(std::string_view p) override { return h_.remove_tree(p); }
    R<std::unique_ptr<host::FileLock>> lock_file(std::string_view p) override { return h_.lock_file(p); }
    R<std::unique_ptr<host::FileLock>> try_lock_file(std::string_view p) override { return h_.try_lock_file(p); }
    // Path conversions go to the wrapped host in both directions, so paths converted through the
    // forwarder refer to the same files.
    std::optional<std::filesystem::path> to_native(std::string_view p) override { return h_.to_native(p); }
    std::string from_native(const std::filesystem::path& p) override { return h_.from_native(p); }
    // The tool name and argument list pass straight through; an override can test t to fail just
    // one tool.
    R<host::ToolOutput> run_tool(std::string_view t, const std::vector<std::string>& a) override {
        return h_.run_tool(t, a);
    }
    host::HStatus start_detached(std::string_view p, const std::vector<std::string>& a) override {
        return h_.start_detached(p, a);
    }
    host::HStatus open_browser(std::string_view u) override { return h_.open_browser(u); }
    R<std::unique_ptr<host::Pipe>> connect_pipe(std::string_view n) override { return h_.connect_pipe(n); }
    std::vector<host::Adapter> adapters() override { return h_.adapters(); }
    host::CpuInfo cpu() override { return h_.cpu(); }
    std::uint64_t memory_bytes() override { return h_.memory_bytes(); }
    // Returns the wrapped host's credential store by reference, so a test sees and changes that
    // same store.
    host::CredentialStore& credentials() override { return h_.credentials(); }

private:
    host::Host& h_;
};

}  // namespace tolv::commands::test
