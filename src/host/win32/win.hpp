#pragma once
// Shared plumbing of the Win32 host: the Windows headers with the settings
// this code expects, error values, UTF-8 <-> UTF-16 and owned handles.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#ifndef WINVER
#define WINVER 0x0A00
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// The rarely used parts (sockets, RPC, shell, cryptography) are included
// where needed; leaving them out halves the time each file takes to compile.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "host/host.hpp"

namespace tolv::host::win {

// The system's message for `code` (user's language), white space trimmed.
OsError error(DWORD code);
inline OsError last_error() { return error(::GetLastError()); }
inline std::unexpected<OsError> fail(DWORD code) { return std::unexpected(error(code)); }
inline std::unexpected<OsError> fail_last() { return std::unexpected(last_error()); }

// UTF-8 -> UTF-16 (bad UTF-8 becomes U+FFFD) and back (unpaired surrogates
// become U+FFFD).
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view w);

// A name handed to the OS as a NUL-terminated string: an embedded NUL would
// silently cut it short, so it is refused (ERROR_INVALID_NAME).
HResult<std::wstring> os_name(std::string_view utf8);

// A file-system path for the W functions. Paths too long for the classic
// limit (or any path when `always_long` is set) are made absolute and given
// the \\?\ prefix, so deep trees stay reachable.
HResult<std::wstring> os_path(std::string_view utf8, bool always_long = false);
std::wstring long_form(const std::wstring& w);

// Appends a child name with one backslash.
std::wstring child_path(const std::wstring& dir, std::wstring_view name);

// One owned kernel handle.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& o) noexcept : h_(o.release()) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    ~Handle() { reset(); }

    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void reset(HANDLE h = nullptr) {
        if (h_) ::CloseHandle(h_);
        h_ = h;
    }
    // Closes now and reports whether the close worked (it can fail for a
    // handle whose pending writes could not be completed).
    bool close() {
        HANDLE h = release();
        return !h || ::CloseHandle(h);
    }

private:
    HANDLE h_ = nullptr;
};

}  // namespace tolv::host::win
