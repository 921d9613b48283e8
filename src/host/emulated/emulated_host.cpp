// The machine itself: its root folder and the credential store it uses.
#include "host/emulated/emulated_host.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "host/emulated/case_index.hpp"
#include "host/emulated/secret_store.hpp"

namespace fs = std::filesystem;

namespace tolv::host {

// The case index is made here and lives as long as the host. A null `creds` is filled on the first
// credentials() call.
EmulatedHost::EmulatedHost(fs::path root, std::unique_ptr<CredentialStore> creds)
    : root_(std::move(root)), creds_(std::move(creds)), names_(std::make_unique<emu::CaseIndex>()) {}

EmulatedHost::~EmulatedHost() = default;

// At each step an empty variable counts as unset. A failure to make the folders is ignored, so the
// returned path may not exist.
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

// The count is reset before the target is set, so counting starts over: with n = 3, the third
// change after this call is struck.
void EmulatedHost::cut_power_at(std::uint64_t n) {
    changes_ = 0;
    cut_at_ = n;
}

// fetch_add returns the count before this change. With at = 2, the first call sees 0+1 and is
// false; the second sees 1+1 == 2 and is true. Nothing is counted while no cut is set.
bool EmulatedHost::change_is_struck() {
    const std::uint64_t at = cut_at_.load();
    return at != 0 && changes_.fetch_add(1) + 1 == at;
}

void EmulatedHost::change() {
    if (change_is_struck()) power_off();
}

void EmulatedHost::power_off() {
    // Nothing runs after this: no destructor, no buffered write, no thread.
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);
}

// Made on first use under mu_, so two threads asking at once share one store.
CredentialStore& EmulatedHost::credentials() {
    std::lock_guard lock(mu_);
    if (!creds_) creds_ = make_secret_service_store();
    return *creds_;
}

}  // namespace tolv::host
