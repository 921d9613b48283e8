// The Credential Manager entry that keeps the session token.
#include "host/win32/support.hpp"
// After windows.h:
#include <wincred.h>

namespace tolv::host::wintest {
namespace {

// Each test gets a fresh entry, and TearDown removes it directly through the system rather than
// through the store. That way no entry is left behind even if a test fails midway. The delete's
// result is ignored, because a test such as WriteReadRemove has usually removed the entry already.
class Credentials : public ::testing::Test {
protected:
    void TearDown() override { ::CredDeleteW(win::widen(target()).c_str(), CRED_TYPE_GENERIC, 0); }
    // The system entry name the store is expected to use. Tests that read or write the entry
    // directly through the system rely on this same name.
    std::string target() const { return "session." + service; }

    Win32Host host;
    // Bound to the host member, which is declared above it. The host is therefore built first,
    // before this reference is taken.
    CredentialStore& store = host.credentials();
    // The unique suffix keeps this fixture's entry apart from any other entry in the same
    // Credential Manager.
    const std::string service = "com.tolvaniquerp.launcher." + unique_name();
};

TEST_F(Credentials, WriteReadRemove) {
    // A missing entry is a successful read holding nullopt, not an error.
    EXPECT_EQ(store.read(service, "session").value(), std::nullopt);
    // The empty secret must come back as an empty string, not as a missing entry.
    for (std::string secret : {"token-1", "ñandú 🎮 \xE2\x80\xAE", ""}) {
        ASSERT_TRUE(store.write(service, "session", secret)) << secret;
        EXPECT_EQ(store.read(service, "session").value(), secret);
    }
    EXPECT_EQ(store.read(service, "other").value(), std::nullopt);  // another user, another entry
    ASSERT_TRUE(store.remove(service, "session"));
    EXPECT_EQ(store.read(service, "session").value(), std::nullopt);
    // Removing an entry that is already gone reports NotFound rather than success.
    EXPECT_EQ(kind_of(store.remove(service, "session")), ErrKind::NotFound);
}

TEST_F(Credentials, StoredAsTheGenericEntryOtherProgramsKnow) {
    ASSERT_TRUE(store.write(service, "session", "aé🎮"));
    PCREDENTIALW cred = nullptr;
    ASSERT_TRUE(::CredReadW(win::widen(target()).c_str(), CRED_TYPE_GENERIC, 0, &cred));
    EXPECT_EQ(cred->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(cred->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    EXPECT_EQ(win::narrow(cred->UserName), "session");
    // UTF-16LE, no terminating zero.
    const BYTE want[] = {'a', 0, 0xE9, 0, 0x3C, 0xD8, 0xAE, 0xDF};
    // The stored blob is compared byte for byte, so any trailing terminator or change of encoding
    // fails here.
    EXPECT_EQ(std::vector<BYTE>(cred->CredentialBlob, cred->CredentialBlob + cred->CredentialBlobSize),
              std::vector<BYTE>(want, want + sizeof want));
    ::CredFree(cred);
}

TEST_F(Credentials, AtMost1280CodeUnitsAndALongerSecretLeavesTheOldOne) {
    // 1280 plain ASCII characters are exactly 1280 UTF-16 units, the largest secret that is
    // allowed.
    const std::string longest(1280, 't');
    ASSERT_TRUE(store.write(service, "session", longest));
    EXPECT_EQ(store.read(service, "session").value(), longest);
    // One unit more: plain text, or an emoji (two units) at the end.
    std::string emoji_last(1279, 'u');
    // 1279 plain units plus an emoji, which takes two units, gives 1281.
    emoji_last += "🎮";
    for (const std::string& too_long : {std::string(1281, 'u'), emoji_last}) {
        EXPECT_EQ(kind_of(store.write(service, "session", too_long)), ErrKind::InvalidInput);
        // A refused write leaves the previous secret in place.
        EXPECT_EQ(store.read(service, "session").value(), longest);
    }
}

TEST_F(Credentials, ASecretThatIsNotUtf16IsNotHandedOutAltered) {
    const BYTE odd[] = {'a', 0, 'b'};
    const BYTE lone[] = {'a', 0, 0x00, 0xD8};
    // Both blobs are written straight through the system, bypassing the store, so only the store's
    // read path is tested. The first has an odd byte count. The second has an even count, so it
    // fails because of what its units hold rather than because of its size.
    for (auto [blob, size] : {std::pair{odd, sizeof odd}, std::pair{lone, sizeof lone}}) {
        std::wstring target = win::widen(this->target());
        std::wstring user = L"session";
        CREDENTIALW cred{};
        cred.Type = CRED_TYPE_GENERIC;
        cred.TargetName = target.data();
        cred.UserName = user.data();
        // A different persistence than the store itself writes; the read must still find this
        // entry and judge its blob.
        cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
        cred.CredentialBlob = const_cast<BYTE*>(blob);
        cred.CredentialBlobSize = static_cast<DWORD>(size);
        ASSERT_TRUE(::CredWriteW(&cred, 0));
        // The read must fail outright instead of returning replacement characters.
        EXPECT_FALSE(store.read(service, "session")) << size;
    }
}

TEST_F(Credentials, NulInServiceOrUserIsRefused) {
    // The length-3 constructor keeps the embedded NUL, which a plain string literal would cut off.
    const std::string nul("a\0b", 3);
    EXPECT_EQ(kind_of(store.write(nul, "session", "x")), ErrKind::InvalidInput);
    EXPECT_EQ(kind_of(store.write(service, nul, "x")), ErrKind::InvalidInput);
    EXPECT_EQ(kind_of(store.read(service, nul)), ErrKind::InvalidInput);
    EXPECT_EQ(kind_of(store.remove(nul, "session")), ErrKind::InvalidInput);
}

}  // namespace
}  // namespace tolv::host::wintest
