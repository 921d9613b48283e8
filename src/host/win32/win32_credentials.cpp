/*
 * Stores, reads and deletes secrets as generic credentials in the Windows Credential Manager.
 * target_of builds and checks the target name that all three public methods pass to the Cred
 * calls. write encodes the secret as UTF-16LE bytes, and read turns them back with decode_blob,
 * which refuses malformed text. The UTF-16 buffers and byte blobs that hold a secret are zeroed
 * with SecureZeroMemory on both success and failure paths.
 */
#ifdef _WIN32
// Secrets in the Windows Credential Manager, one generic credential each.
#include <cstring>

#include "host/win32/win.hpp"
#include "host/win32/win32_host.hpp"
// After windows.h:
#include <wincred.h>

#include "util/text.hpp"

namespace tolv::host {
namespace {

using win::fail;
using win::fail_last;

// "{user}.{service}", as other programs on the machine know the entry.
HResult<std::wstring> target_of(const std::string& service, const std::string& user) {
    // A NUL would cut the wide target short, so such names fail as ERROR_INVALID_NAME. Example:
    // service "mail" and user "ann" give the target "ann.mail".
    if (text::contains_nul(service) || text::contains_nul(user)) return fail(ERROR_INVALID_NAME);
    return win::widen(user + "." + service);
}

// Clears the code units in place and keeps the length; an empty string has nothing to clear.
void wipe(std::u16string& s) {
    if (!s.empty()) ::SecureZeroMemory(s.data(), s.size() * sizeof(char16_t));
}

// Strict UTF-16LE: a secret that does not decode is not handed out altered.
HResult<std::string> decode_blob(const BYTE* blob, DWORD size) {
    // An odd byte count cannot be whole UTF-16 units; for example, 5 bytes is refused.
    if (size % 2 != 0) return fail(ERROR_INVALID_DATA);
    std::u16string units(size / 2, u'\0');
    // Little-endian: the bytes 0x41 0x00 become the unit 0x0041.
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(blob[2 * i] | (blob[2 * i + 1] << 8));
    for (std::size_t i = 0; i < units.size(); ++i) {
        char16_t c = units[i];
        // A high surrogate counts only when a low surrogate follows it; the pair is then stepped
        // over as one character.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            // The decoded units are cleared before failing, so no part of the secret is left in
            // freed memory.
            wipe(units);
            return fail(ERROR_INVALID_DATA);
        }
        // A low surrogate reached here has no high surrogate before it.
        if (c >= 0xDC00 && c <= 0xDFFF) {
            wipe(units);
            return fail(ERROR_INVALID_DATA);
        }
    }
    std::string out = text::from_utf16(units);
    wipe(units);
    return out;
}

}  // namespace

HResult<std::optional<std::string>> WinCredentialStore::read(const std::string& service, const std::string& user) {
    auto target = target_of(service, user);
    if (!target) return std::unexpected(target.error());
    PCREDENTIALW cred = nullptr;
    if (!::CredReadW(target->c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
        DWORD e = ::GetLastError();
        // An absent entry is not an error: it reads as an empty optional.
        if (e == ERROR_NOT_FOUND) return std::optional<std::string>{};
        return fail(e);
    }
    // A null blob is decoded as 0 bytes, which gives an empty secret.
    auto secret = decode_blob(cred->CredentialBlob, cred->CredentialBlob ? cred->CredentialBlobSize : 0);
    // The system's copy is cleared before CredFree, and before the decode result is checked, so it
    // is cleared on failure too.
    if (cred->CredentialBlob && cred->CredentialBlobSize)
        ::SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
    ::CredFree(cred);
    if (!secret) return std::unexpected(secret.error());
    return std::optional<std::string>(std::move(*secret));
}

HStatus WinCredentialStore::write(const std::string& service, const std::string& user, const std::string& secret) {
    auto target = target_of(service, user);
    if (!target) return std::unexpected(target.error());
    std::wstring wuser = win::widen(user);
    std::u16string units = text::to_utf16(secret);
    // Refused before anything is written, so the entry keeps what it held.
    if (units.size() * 2 > kMaxBlobBytes) {
        wipe(units);
        return fail(ERROR_INVALID_PARAMETER);
    }
    // Two bytes per unit, low byte first, which is the layout decode_blob expects.
    std::vector<BYTE> blob(units.size() * 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
        blob[2 * i] = static_cast<BYTE>(units[i] & 0xFF);
        blob[2 * i + 1] = static_cast<BYTE>(units[i] >> 8);
    }
    wipe(units);

    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target->data();
    cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
    // An empty secret is stored as a null blob of size 0.
    cred.CredentialBlob = blob.empty() ? nullptr : blob.data();
    cred.Persist = CRED_PERSIST_ENTERPRISE;
    cred.UserName = wuser.data();
    BOOL ok = ::CredWriteW(&cred, 0);
    // The error code is saved right after the call, before the blob is cleared.
    DWORD e = ok ? ERROR_SUCCESS : ::GetLastError();
    if (!blob.empty()) ::SecureZeroMemory(blob.data(), blob.size());
    if (!ok) return fail(e);
    return {};
}

HStatus WinCredentialStore::remove(const std::string& service, const std::string& user) {
    auto target = target_of(service, user);
    if (!target) return std::unexpected(target.error());
    // Unlike read, a missing entry here is reported as the system's error.
    if (!::CredDeleteW(target->c_str(), CRED_TYPE_GENERIC, 0)) return fail_last();
    return {};
}

}  // namespace tolv::host
#endif  // _WIN32
