/*
 * Builds per-test sandboxes. TempRoot makes a fresh folder, hands it to an EmulatedHost together
 * with an in-memory credential store, and puts the folder's bin first on PATH, with TOLV_TOOL_LOG
 * pointing at tool.log inside it, so scripts written by tool() shadow real commands and can log
 * their calls. Every file helper that takes a Windows path maps it through the host first. The
 * destructor restores the environment, drops the host and then removes the folder. TempDir is a
 * bare fresh folder, and MemoryCredentialStore keeps its entries under a mutex and can be told to
 * fail every call.
 */
#include "support/temp_root.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "util/winpath.hpp"

namespace fs = std::filesystem;

namespace tolv::test {

namespace {

// A fresh folder under the user's temporary folder: "<stem>-XXXXXX".
fs::path fresh_temp_dir(std::string_view stem) {
    // mkdtemp rewrites the XXXXXX in place, which is why the buffer must be writable.
    std::string tmpl = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

// Writes `bytes` to the native path `p`, creating its folders.
void write_native(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed write surfaces here, at the flush, as an exception.
    if (!out.flush()) throw std::runtime_error("cannot write " + p.string());
}

}  // namespace

// The injected failure wins over any stored entry; an absent entry is a success holding nullopt,
// not an error.
host::HResult<std::optional<std::string>> MemoryCredentialStore::read(const std::string& service,
                                                                     const std::string& user) {
    std::lock_guard lock(mu_);
    if (failure_) return std::unexpected(*failure_);
    auto it = entries_.find({service, user});
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
}

host::HStatus MemoryCredentialStore::write(const std::string& service, const std::string& user,
                                           const std::string& secret) {
    std::lock_guard lock(mu_);
    if (failure_) return std::unexpected(*failure_);
    // Writing to an existing service and user pair replaces its secret.
    entries_[{service, user}] = secret;
    return {};
}

host::HStatus MemoryCredentialStore::remove(const std::string& service, const std::string& user) {
    std::lock_guard lock(mu_);
    if (failure_) return std::unexpected(*failure_);
    // Removing an entry that is not there is an error, unlike read.
    if (entries_.erase({service, user}) == 0) return std::unexpected(host::OsError{"Element not found.", 1168});
    return {};
}

// nullopt clears the failure, and every later call works again.
void MemoryCredentialStore::set_failure(std::optional<host::OsError> e) {
    std::lock_guard lock(mu_);
    failure_ = std::move(e);
}

TempRoot::TempRoot() {
    root_ = fresh_temp_dir("tolv-root");
    // The raw pointer is taken before ownership moves into the host, and stays valid only while
    // host_ lives.
    auto creds = std::make_unique<MemoryCredentialStore>();
    creds_ = creds.get();
    host_ = std::make_unique<host::EmulatedHost>(root_, std::move(creds));
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "c");
    // Remembers whether PATH was set at all, so the destructor can unset it rather than leave it
    // empty.
    if (const char* p = std::getenv("PATH")) {
        had_path_ = true;
        old_path_ = p;
    }
    // With no PATH before, the new PATH is just the bin folder.
    std::string path = (root_ / "bin").string() + (had_path_ ? ":" + old_path_ : "");
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("TOLV_TOOL_LOG", (root_ / "tool.log").c_str(), 1);
}

TempRoot::~TempRoot() {
    if (had_path_)
        ::setenv("PATH", old_path_.c_str(), 1);
    else
        ::unsetenv("PATH");
    ::unsetenv("TOLV_TOOL_LOG");
    // The host is destroyed before its root folder is removed; creds_ dangles from here on.
    host_.reset();
    std::error_code ec;
    // The error_code form keeps the destructor from throwing when removal fails.
    fs::remove_all(root_, ec);
}

TempDir::TempDir() : path_(fresh_temp_dir("tolv-dir")) {}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void TempDir::write(std::string_view rel, std::string_view bytes) const { write_native(path_ / rel, bytes); }

// Throws when the host maps the Windows path to no native place.
fs::path TempRoot::native(std::string_view win_path) const {
    auto p = host_->to_native(win_path);
    if (!p) throw std::runtime_error("path maps nowhere: " + std::string(win_path));
    return *p;
}

void TempRoot::write(std::string_view win_path, std::string_view bytes) { write_native(native(win_path), bytes); }

void TempRoot::mkdir(std::string_view win_path) { fs::create_directories(native(win_path)); }

// A file that cannot be opened reads as an empty string.
std::string TempRoot::read(std::string_view win_path) const {
    std::ifstream in(native(win_path), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool TempRoot::exists(std::string_view win_path) const {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing; an error reads
    // as false.
    return fs::exists(fs::symlink_status(native(win_path), ec));
}

std::map<std::string, std::string> TempRoot::files_starting(std::string_view win_dir, std::string_view prefix) const {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // Any error ends the listing quietly, so a missing folder gives an empty map.
    for (fs::directory_iterator it(native(win_dir), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Other entries are skipped; is_regular_file follows links, so a link to a regular file is
        // read as well.
        if (!name.starts_with(prefix) || !it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        out[name].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

std::map<std::string, fs::file_type> TempRoot::entries_starting(std::string_view win_dir, std::string_view prefix) const {
    std::map<std::string, fs::file_type> out;
    std::error_code ec;
    for (fs::directory_iterator it(native(win_dir), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The type of the entry itself; a link shows as a symlink, never as its target.
        if (name.starts_with(prefix)) out[name] = it->symlink_status(ec).type();
    }
    return out;
}

void TempRoot::machine(const nlohmann::json& m) {
    std::ofstream(root_ / "machine.json") << m.dump(2);
}

void TempRoot::registry(const nlohmann::json& r) {
    std::ofstream(root_ / "registry.json") << r.dump(2);
}

void TempRoot::reg_sz(std::string_view full_key, std::string_view name, std::string_view data) {
    // Starts from the existing registry.json when it parses as a JSON object; a missing,
    // unreadable or non-object file starts from an empty object.
    nlohmann::json r = nlohmann::json::object();
    {
        std::ifstream in(root_ / "registry.json");
        if (in) {
            auto v = nlohmann::json::parse(in, nullptr, false);
            if (v.is_object()) r = v;
        }
    }
    // Adds or replaces only this value, leaves the rest of the registry as it was, and writes the
    // whole file back.
    r[std::string(full_key)][std::string(name)] = {{"type", "REG_SZ"}, {"data", std::string(data)}};
    registry(r);
}

void TempRoot::tool(std::string_view name, std::string_view body) {
    // The inner scope closes the script before its mode is set, so it is complete on disk before
    // anyone can run it.
    fs::path p = root_ / "bin" / std::string(name);
    {
        std::ofstream out(p, std::ios::trunc);
        out << "#!/bin/sh\n" << body << "\n";
    }
    ::chmod(p.c_str(), 0755);
}

void TempRoot::logging_tool(std::string_view name, std::string_view stdout_text, int code) {
    // The text to print lives in a side file, so quotes or line feeds in it need no shell
    // escaping.
    fs::path out_file = root_ / "bin" / (std::string(name) + ".stdout");
    {
        std::ofstream out(out_file, std::ios::binary | std::ios::trunc);
        out << stdout_text;
    }
    std::string body;
    // Appends one line per call, e.g. `reg add X` logs "reg\tadd\tX", then prints the side file
    // and exits with `code`.
    body += "{ printf '%s' '" + std::string(name) + "'; for a in \"$@\"; do printf '\\t%s' \"$a\"; done; printf '\\n'; } >> \"$TOLV_TOOL_LOG\"\n";
    body += "cat '" + out_file.string() + "'\n";
    body += "exit " + std::to_string(code);
    tool(name, body);
}

// One entry per logged line, in append order; no log file means no lines.
std::vector<std::string> TempRoot::tool_log() const {
    std::vector<std::string> lines;
    std::ifstream in(root_ / "tool.log");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

}  // namespace tolv::test
