#ifdef _WIN32
#include "host/win32/win.hpp"

#include "util/text.hpp"

namespace tolv::host {

// Not in every SDK's headers (mingw-w64 lacks it).
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

// Several system codes collapse into one kind, and any code not listed becomes Other.
ErrKind classify(const OsError& e) {
    switch (static_cast<DWORD>(e.code)) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_NOT_FOUND:
        case ERROR_ENVVAR_NOT_FOUND:
            return ErrKind::NotFound;
        case ERROR_ACCESS_DENIED:
        case ERROR_PRIVILEGE_NOT_HELD:
            return ErrKind::AccessDenied;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return ErrKind::AlreadyExists;
        case ERROR_DIR_NOT_EMPTY:
            return ErrKind::NotEmpty;
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            return ErrKind::InvalidInput;
        case ERROR_NOT_SAME_DEVICE:
            return ErrKind::CrossDevice;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
        case kErrorDiskQuotaExceeded:
            return ErrKind::NoSpace;
        default:
            return ErrKind::Other;
    }
}

namespace win {

// FormatMessageW allocates the text, which is freed with LocalFree. When the system has no text
// for the code, the message reads "Unknown error " followed by the number.
OsError error(DWORD code) {
    wchar_t* buf = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string message;
    if (n && buf) message = std::string(text::trim(narrow(std::wstring_view(buf, n))));
    if (buf) ::LocalFree(buf);
    if (message.empty()) message = "Unknown error " + std::to_string(code);
    return OsError{std::move(message), static_cast<int>(code)};
}

// Copies each char16_t into a wchar_t, which keeps every unit where wchar_t is 16 bits, as it is
// on Windows.
std::wstring widen(std::string_view utf8) {
    std::u16string u = text::to_utf16(utf8);
    return std::wstring(u.begin(), u.end());
}

std::string narrow(std::wstring_view w) {
    return text::from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

// The W functions read strings only up to the first NUL, so a name with an embedded NUL is refused
// instead of being cut short.
HResult<std::wstring> os_name(std::string_view utf8) {
    if (text::contains_nul(utf8)) return fail(ERROR_INVALID_NAME);
    return widen(utf8);
}

namespace {

bool starts_with(std::wstring_view s, std::wstring_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Below this length every W function takes a path as it is (the folder
// creation limit is the tightest: MAX_PATH less room for an 8.3 name).
constexpr std::size_t kClassicLimit = MAX_PATH - 12;

}  // namespace

std::wstring long_form(const std::wstring& w) {
    if (starts_with(w, L"\\\\?\\") || starts_with(w, L"\\\\.\\")) return w;
    DWORD need = ::GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (!need) return w;  // the call that uses it reports the fault
    std::wstring full(need, L'\0');
    DWORD got = ::GetFullPathNameW(w.c_str(), need, full.data(), nullptr);
    // A second result at or above `need` means the full path changed between the two calls, so the
    // input is kept.
    if (!got || got >= need) return w;
    full.resize(got);
    if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    if (full.size() >= 2 && full[1] == L':') return L"\\\\?\\" + full;
    return w;
}

// An empty path fails with ERROR_PATH_NOT_FOUND. Paths under kClassicLimit (248 units) stay as
// given unless always_long is set.
HResult<std::wstring> os_path(std::string_view utf8, bool always_long) {
    auto w = os_name(utf8);
    if (!w) return w;
    if (w->empty()) return fail(ERROR_PATH_NOT_FOUND);
    if (always_long || w->size() >= kClassicLimit) return long_form(*w);
    return w;
}

std::wstring child_path(const std::wstring& dir, std::wstring_view name) {
    std::wstring out = dir;
    if (!out.empty() && out.back() != L'\\' && out.back() != L'/') out.push_back(L'\\');
    out.append(name);
    return out;
}

}  // namespace win
}  // namespace tolv::host
#endif  // _WIN32
