#pragma once
// A fresh emulated Windows machine per test, removed at the end.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/emulated/emulated_host.hpp"

namespace tolv::test {

// Credential store kept in memory, for tests that do not exercise the
// desktop's Secret Service itself.
class MemoryCredentialStore final : public host::CredentialStore {
public:
    host::HResult<std::optional<std::string>> read(const std::string& service, const std::string& user) override;
    host::HStatus write(const std::string& service, const std::string& user, const std::string& secret) override;
    host::HStatus remove(const std::string& service, const std::string& user) override;
    // Makes every later call fail with this error (nullopt: work again).
    void set_failure(std::optional<host::OsError> e);

private:
    std::mutex mu_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
    std::optional<host::OsError> failure_;
};

class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& root() const { return root_; }
    host::EmulatedHost& host() { return *host_; }
    MemoryCredentialStore& creds() { return *creds_; }

    // Where a Windows path lives on disk.
    std::filesystem::path native(std::string_view win_path) const;
    // Writes a file at a Windows path, creating its folders.
    void write(std::string_view win_path, std::string_view bytes);
    void mkdir(std::string_view win_path);
    std::string read(std::string_view win_path) const;
    bool exists(std::string_view win_path) const;
    // The files of folder `win_dir` whose names start with `prefix`, by name, with their bytes.
    std::map<std::string, std::string> files_starting(std::string_view win_dir, std::string_view prefix) const;
    // Every entry of `win_dir` whose name starts with `prefix` (files,
    // folders, links, pipes), by name, with its type (links not followed).
    std::map<std::string, std::filesystem::file_type> entries_starting(std::string_view win_dir,
                                                                       std::string_view prefix) const;

    // Replaces machine.json / registry.json whole.
    void machine(const nlohmann::json& m);
    void registry(const nlohmann::json& r);
    // Sets one REG_SZ value.
    void reg_sz(std::string_view full_key, std::string_view name, std::string_view data);

    // Puts an executable `name` on PATH (a /bin/sh script with `body`) for
    // this test. Tool scripts can use $TOLV_TOOL_LOG to log their arguments:
    // every call of `log_args` appends one line "name<TAB>arg1<TAB>arg2...".
    void tool(std::string_view name, std::string_view body);
    // A tool that logs its arguments, prints `stdout_text` and exits `code`.
    void logging_tool(std::string_view name, std::string_view stdout_text = "", int code = 0);
    // Lines logged by logging tools, in call order.
    std::vector<std::string> tool_log() const;
    std::filesystem::path bin_dir() const { return root_ / "bin"; }

private:
    std::filesystem::path root_;
    MemoryCredentialStore* creds_ = nullptr;
    std::unique_ptr<host::EmulatedHost> host_;
    std::string old_path_;
    bool had_path_ = false;
};

// A plain folder of the real machine, outside every emulated root: what a
// file dialog picks there reaches the host in host form. Removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes a file at `rel` ('/'-separated), creating its folders.
    void write(std::string_view rel, std::string_view bytes) const;

private:
    std::filesystem::path path_;
};

}  // namespace tolv::test
