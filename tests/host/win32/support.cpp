/*
 * Support code for the Win32 host tests: unique names, a temporary folder and a named event that
 * clean up after themselves, Wine detection, and a child process the tests can start.
 * install_child copies the running test program into the system folder under kChildTool and
 * records why it failed in a shared string that child_missing exposes and remove_child checks.
 * Until install_child succeeds that string reads "not installed", so tests guarded by
 * TOLV_NEED_CHILD skip. When started as the child, child_main picks a mode from its first argument
 * and reports on standard output.
 */
#include "host/win32/support.hpp"

#include <atomic>
#include <stdexcept>
#include <string_view>

namespace tolv::host::wintest {
namespace {

// A function-local static is built on first use, so it exists before any test checks it, whatever
// the order of static initialisation.
std::string& missing_reason() {
    static std::string reason = "not installed";
    return reason;
}

std::wstring system_child_path() {
    wchar_t dir[MAX_PATH];
    // On success the call returns the length without the NUL; when the buffer is too small it
    // returns the size it needs, so n >= MAX_PATH means the text would be cut short. Both failures
    // give an empty path, which install_child treats as "cannot place the child".
    UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};
    return std::wstring(dir, n) + L"\\" + win::widen(kChildTool) + L".exe";
}

std::wstring own_path() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        // GetModuleFileNameW returns the full buffer size when it had to truncate, so only n <
        // size proves the whole path fit; otherwise the buffer doubles (260, 520, 1040, …) and the
        // call is retried.
        DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

void write_out(HANDLE h, std::string_view s) {
    DWORD wrote = 0;
    // WriteFile may write less than asked, so the rest is written again; the loop also stops on
    // failure or a write of zero bytes, which keeps it from spinning.
    while (!s.empty() && ::WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &wrote, nullptr) && wrote > 0)
        s.remove_prefix(wrote);
}

}  // namespace

const std::string& wine_version() {
    // Computed once. wine_get_version is exported only by Wine's ntdll, so on Windows
    // GetProcAddress returns null and the version stays empty. The cast goes through void* to turn
    // the generic procedure pointer into the right function type.
    static const std::string version = [] {
        using Fn = const char* (*)();
        HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        auto fn = ntdll ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version")))
                        : nullptr;
        return std::string(fn ? fn() : "");
    }();
    return version;
}

std::string unique_name() {
    // The process id keeps parallel test runs apart; the atomic counter keeps calls within one
    // process apart, even across threads.
    static std::atomic<unsigned> counter{0};
    return "tolv-test-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

TempDir::TempDir() {
    wchar_t tmp[MAX_PATH + 1];
    // The returned path ends in a backslash, so unique_name is appended directly. A length above
    // MAX_PATH means the buffer was too small and nothing usable was written.
    DWORD n = ::GetTempPathW(MAX_PATH + 1, tmp);
    if (n == 0 || n > MAX_PATH) throw std::runtime_error("no temporary folder");
    path_ = win::narrow(std::wstring_view(tmp, n)) + unique_name();
    if (!::CreateDirectoryW(win::widen(path_).c_str(), nullptr))
        throw std::runtime_error("cannot create " + path_ + ": " + win::last_error().text());
}

// The result of the removal is discarded, so a destructor never throws.
TempDir::~TempDir() { (void)Win32Host().remove_tree(path_); }

const std::string& child_missing() { return missing_reason(); }

std::vector<std::string> child_args(std::string mode, std::vector<std::string> rest) {
    std::vector<std::string> out{"--child", std::move(mode)};
    for (auto& r : rest) out.push_back(std::move(r));
    return out;
}

NamedEvent::NamedEvent() : name_(unique_name()) {
    // The event is manual-reset (TRUE) and starts unset (FALSE): once a child sets it, it stays
    // set and every later wait succeeds. A child opens it by name_.
    h_.reset(::CreateEventW(nullptr, TRUE, FALSE, win::widen(name_).c_str()));
    if (!h_) throw std::runtime_error("cannot create event: " + win::last_error().text());
}

bool NamedEvent::wait(DWORD ms) const { return ::WaitForSingleObject(h_.get(), ms) == WAIT_OBJECT_0; }

void install_child() {
    std::wstring self = own_path();
    std::wstring target = system_child_path();
    if (self.empty() || target.empty()) {
        missing_reason() = "own path or system folder unknown";
        return;
    }
    // FALSE lets the copy overwrite a child left by an earlier run.
    if (!::CopyFileW(self.c_str(), target.c_str(), FALSE)) {
        missing_reason() = win::last_error().text();
        return;
    }
    // An empty reason is what TOLV_NEED_CHILD and remove_child take to mean the child is in place.
    missing_reason().clear();
}

void remove_child() {
    // Deletes only a file this run managed to place.
    if (missing_reason().empty()) ::DeleteFileW(system_child_path().c_str());
}

// The child's modes; it answers on standard output.
int child_main(int argc, wchar_t** argv) {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    // argv[0] here is the mode, not the program path. A missing mode and an unknown mode both end
    // with 100.
    if (argc < 1) return 100;
    std::wstring_view mode = argv[0];
    std::string arg1 = argc > 1 ? win::narrow(argv[1]) : std::string();
    if (mode == L"args") {
        // Each argument framed as "{bytes}:{UTF-8}\n", so any text survives.
        std::string all;
        for (int i = 1; i < argc; ++i) {
            std::string a = win::narrow(argv[i]);
            // The byte count lets the parent split arguments even when they contain colons or
            // newlines; for example "ñ" is two UTF-8 bytes, so it is framed as "2:ñ\n".
            all += std::to_string(a.size()) + ":" + a + "\n";
        }
        write_out(out, all);
        return 0;
    }
    if (mode == L"exit") {
        write_out(out, "bye");
        return std::stoi(arg1);
    }
    if (mode == L"bytes") {
        std::size_t n = std::stoul(arg1);
        std::string chunk;
        // The pattern repeats every 251 bytes (byte 251 is 0 again), a length that matches no
        // power-of-two buffer size, so a lost or repeated chunk shows up in the comparison.
        for (std::size_t i = 0; i < n; ++i) chunk.push_back(static_cast<char>(i % 251));
        write_out(out, chunk);
        return 0;
    }
    if (mode == L"streams") {
        // Standard input must be empty, standard error must not reach the
        // caller, and there must be no console window.
        char c;
        DWORD got = 0;
        BOOL ok = ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr);
        write_out(::GetStdHandle(STD_ERROR_HANDLE), "noise on stderr\n");
        // A failed read reports "error", and a successful read of zero bytes reports "eof".
        std::string report = std::string("stdin:") + (!ok ? "error" : got == 0 ? "eof" : "data") + "\n";
        report += std::string("console-window:") + (::GetConsoleWindow() ? "yes" : "no") + "\n";
        write_out(out, report);
        return 0;
    }
    if (mode == L"handle") {
        // Whether the handle value given is the event of that name, i.e.
        // whether the parent's handle was inherited.
        auto value = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(arg1)));
        win::Handle mine(::OpenEventW(SYNCHRONIZE, FALSE, argv[2]));
        // Windows 10's CompareObjectHandles, which mingw's import libraries lack.
        using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
        auto compare = reinterpret_cast<Compare>(
            reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernelbase.dll"), "CompareObjectHandles")));
        if (!compare || !mine) return 1;
        DWORD flags = 0;
        // GetHandleInformation fails when the number is not a handle in this process at all. The
        // comparison then checks that the handle is the same kernel object as the event opened by
        // name.
        bool same = ::GetHandleInformation(value, &flags) && compare(value, mine.get());
        write_out(out, same ? "inherited" : "not inherited");
        return 0;
    }
    if (mode == L"signal" || mode == L"hold") {
        // A holder owns "{name}-alive" until it ends, so its end can be seen.
        win::Handle alive;
        // The mutex is created already owned and is released only when the process ends. It exists
        // before the event is set, so once the parent sees the event, the mutex can be watched.
        if (mode == L"hold") alive.reset(::CreateMutexW(nullptr, TRUE, (std::wstring(argv[1]) + L"-alive").c_str()));
        win::Handle ev(::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]));
        if (!ev || !::SetEvent(ev.get())) return 1;
        if (mode == L"hold") ::Sleep(60000);  // until killed; never longer than a minute
        return 0;
    }
    return 100;
}

}  // namespace tolv::host::wintest
