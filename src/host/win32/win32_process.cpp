#ifdef _WIN32
// Console tools, detached programs, the default browser and named pipes.
#include <cstring>

#include "host/win32/win.hpp"
#include "host/win32/win32_host.hpp"
// After windows.h:
#include <objbase.h>
#include <shellapi.h>

#include "util/text.hpp"

namespace tolv::host {
namespace {

using win::fail;
using win::fail_last;

std::wstring system_folder(UINT(WINAPI* get)(LPWSTR, UINT)) {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        UINT n = get(buf.data(), static_cast<UINT>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(n);
    }
}

// A program named without a folder is looked up in the Windows system
// folder, then the (shared) Windows folder, where explorer lives; never in
// the current folder or on PATH, so nothing planted there can stand in for it.
HResult<std::wstring> resolve_program(std::string_view name) {
    if (name.empty()) return fail(ERROR_FILE_NOT_FOUND);
    if (text::contains_nul(name) || name.find_first_of("\\/:") != std::string_view::npos || name == "." ||
        name == "..")
        return fail(ERROR_INVALID_NAME);
    std::wstring file = win::widen(name);
    if (file.find(L'.') == std::wstring::npos) file += L".exe";
    for (auto* get : {&::GetSystemDirectoryW, &::GetSystemWindowsDirectoryW}) {
        std::wstring dir = system_folder(get);
        if (dir.empty()) continue;
        std::wstring candidate = win::child_path(dir, file);
        DWORD a = ::GetFileAttributesW(candidate.c_str());
        if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
    }
    return fail(ERROR_FILE_NOT_FOUND);
}

// One argument as the C runtime's command-line parser will read it back.
void append_quoted(std::wstring& out, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        out += arg;
        return;
    }
    out.push_back(L'"');
    for (std::size_t i = 0;; ++i) {
        std::size_t slashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++slashes;
            ++i;
        }
        if (i == arg.size()) {
            out.append(slashes * 2, L'\\');  // the closing quote must stay a quote
            break;
        }
        if (arg[i] == L'"') {
            out.append(slashes * 2 + 1, L'\\');
            out.push_back(L'"');
        } else {
            out.append(slashes, L'\\');
            out.push_back(arg[i]);
        }
    }
    out.push_back(L'"');
}

HResult<std::wstring> command_line(const std::wstring& program, const std::vector<std::string>& args) {
    std::wstring line;
    append_quoted(line, program);
    for (const auto& a : args) {
        if (text::contains_nul(a)) return fail(ERROR_INVALID_PARAMETER);
        line.push_back(L' ');
        append_quoted(line, win::widen(a));
    }
    return line;
}

class AttributeList {
public:
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    AttributeList() = default;
    ~AttributeList() {
        if (ready_) ::DeleteProcThreadAttributeList(get());
    }

    // Makes `handles` the only handles the child inherits.
    bool init(HANDLE* handles, std::size_t count) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
        if (!::InitializeProcThreadAttributeList(get(), 1, 0, &size)) return false;
        ready_ = true;
        return ::UpdateProcThreadAttribute(get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                           nullptr, nullptr);
    }
    LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

private:
    std::vector<std::uint64_t> storage_;
    bool ready_ = false;
};

class WinPipe final : public Pipe {
public:
    explicit WinPipe(win::Handle h) : h_(std::move(h)) {}

    HStatus write_all(const void* data, std::size_t n) override {
        const auto* p = static_cast<const char*>(data);
        while (n > 0) {
            DWORD part = n > (1u << 20) ? (1u << 20) : static_cast<DWORD>(n);
            DWORD wrote = 0;
            if (!::WriteFile(h_.get(), p, part, &wrote, nullptr)) return fail_last();
            if (wrote == 0) return fail(ERROR_NO_DATA);
            p += wrote;
            n -= wrote;
        }
        return {};
    }

    HStatus read_exact(void* buf, std::size_t n) override {
        auto* p = static_cast<char*>(buf);
        while (n > 0) {
            DWORD part = n > (1u << 20) ? (1u << 20) : static_cast<DWORD>(n);
            DWORD got = 0;
            if (!::ReadFile(h_.get(), p, part, &got, nullptr)) {
                DWORD e = ::GetLastError();
                if (e != ERROR_MORE_DATA) return fail(e);  // a message-mode peer sent more: keep reading
            }
            if (got == 0) return fail(ERROR_BROKEN_PIPE);  // the peer closed before all came
            p += got;
            n -= got;
        }
        return {};
    }

private:
    win::Handle h_;
};

}  // namespace

HResult<ToolOutput> Win32Host::run_tool(std::string_view tool, const std::vector<std::string>& args) {
    auto program = resolve_program(tool);
    if (!program) return std::unexpected(program.error());
    auto line = command_line(*program, args);
    if (!line) return std::unexpected(line.error());

    // Standard output comes back through a pipe; standard input reads the
    // empty NUL device, and standard error goes there too, unread.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE rd = nullptr, wr = nullptr;
    if (!::CreatePipe(&rd, &wr, &inheritable, 0)) return fail_last();
    win::Handle out_read(rd), out_write(wr);
    if (!::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0)) return fail_last();
    win::Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                  OPEN_EXISTING, 0, nullptr));
    if (!nul) return fail_last();

    // Only these two handles reach the child, so tools started at the same
    // time on other threads never hold each other's pipes open.
    HANDLE inherit[2] = {out_write.get(), nul.get()};
    AttributeList attrs;
    if (!attrs.init(inherit, 2)) return fail_last();

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul.get();
    si.StartupInfo.hStdOutput = out_write.get();
    si.StartupInfo.hStdError = nul.get();
    si.lpAttributeList = attrs.get();
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(program->c_str(), line->data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo, &pi))
        return fail_last();
    win::Handle process(pi.hProcess);
    ::CloseHandle(pi.hThread);
    // Our copies go, so the pipe ends when the child (and whatever it
    // started with these handles) is done.
    out_write.reset();
    nul.reset();

    ToolOutput result;
    char buf[16384];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(out_read.get(), buf, sizeof buf, &got, nullptr)) {
            DWORD e = ::GetLastError();
            if (e == ERROR_BROKEN_PIPE) break;
            return fail(e);
        }
        if (got == 0) break;
        result.out.append(buf, got);
    }
    if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return fail_last();
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) return fail_last();
    result.exit_code = static_cast<int>(code);
    return result;
}

HStatus Win32Host::start_detached(std::string_view program, const std::vector<std::string>& args) {
    auto path = resolve_program(program);
    if (!path) return std::unexpected(path.error());
    auto line = command_line(*path, args);
    if (!line) return std::unexpected(line.error());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(path->c_str(), line->data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return fail_last();
    // Never waited for.
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return {};
}

HStatus Win32Host::open_browser(std::string_view url) {
    if (text::contains_nul(url)) return fail(ERROR_INVALID_PARAMETER);
    // Only web addresses: handed to the shell, a file path or another scheme
    // would start whatever program is registered for it.
    std::string lower = text::ascii_lower(url.substr(0, 8));
    if (lower.rfind("https://", 0) != 0 && lower.rfind("http://", 0) != 0) return fail(ERROR_INVALID_PARAMETER);
    std::wstring wurl = win::widen(url);
    // The shell wants COM on the calling thread; a thread already set up in
    // another mode keeps its own.
    HRESULT co = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ::SetLastError(ERROR_SUCCESS);
    auto r = reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", wurl.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    DWORD e = ::GetLastError();
    if (SUCCEEDED(co)) ::CoUninitialize();
    if (r > 32) return {};
    if (e != ERROR_SUCCESS) return fail(e);
    switch (r) {
        case SE_ERR_NOASSOC:
        case SE_ERR_ASSOCINCOMPLETE:
            return fail(ERROR_NO_ASSOCIATION);
        case SE_ERR_DDEFAIL:
        case SE_ERR_DDETIMEOUT:
        case SE_ERR_DDEBUSY:
            return fail(ERROR_DDE_FAIL);
        case SE_ERR_SHARE:
            return fail(ERROR_SHARING_VIOLATION);
        case SE_ERR_DLLNOTFOUND:
            return fail(ERROR_DLL_NOT_FOUND);
        case 0:
        case SE_ERR_OOM:
            return fail(ERROR_NOT_ENOUGH_MEMORY);
        default:
            return fail(static_cast<DWORD>(r));  // the remaining codes are the system's own numbers
    }
}

HResult<std::unique_ptr<Pipe>> Win32Host::connect_pipe(std::string_view name) {
    std::string_view n = name;
    for (std::string_view prefix : {"\\\\?\\pipe\\", "\\\\.\\pipe\\"})
        if (n.substr(0, prefix.size()) == prefix) n.remove_prefix(prefix.size());
    // A pipe's name is one component; anything else would reach elsewhere.
    if (n.empty() || text::contains_nul(n) || n.find_first_of("\\/") != std::string_view::npos || n == "." ||
        n == "..")
        return fail(ERROR_INVALID_NAME);
    std::wstring path = L"\\\\?\\pipe\\" + win::widen(n);
    // Identification only: the server at the other end cannot act as us.
    win::Handle h(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!h) return fail_last();
    return std::unique_ptr<Pipe>(new WinPipe(std::move(h)));
}

}  // namespace tolv::host
#endif  // _WIN32
