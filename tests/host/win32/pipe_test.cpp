// Named pipes: the host's client against a real pipe server.
#include <stdexcept>
#include <thread>

#include "host/win32/support.hpp"

namespace tolv::host::wintest {
namespace {

// Byte i is (i * 13 + 5) % 256. For example, i = 0 gives 5, i = 1 gives 18 and i = 20 gives 265 %
// 256 = 9. Because 13 is odd, the bytes repeat only every 256 positions, so a shifted or lost
// chunk shows up as a mismatch.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + 5) % 256);
    return s;
}

// One pipe instance, listening from construction on; `serve` runs on its
// own thread once a client connects.
class PipeServer {
public:
    // The constructor creates a single duplex byte-mode pipe instance that blocks. It then starts
    // a thread that waits for a client and runs `serve` on the handle. The thread uses `this`, so
    // the object must outlive it, and the destructor ensures this by joining.
    template <class F>
    explicit PipeServer(F serve) : name_(unique_name()) {
        std::wstring path = L"\\\\.\\pipe\\" + win::widen(name_);
        // One instance is allowed, with 64 KiB buffers in each direction and the default timeout.
        h_.reset(::CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                    1, 65536, 65536, 0, nullptr));
        // A failed creation throws before any thread starts, so there is nothing to join.
        if (!h_) throw std::runtime_error("CreateNamedPipeW: " + win::last_error().text());
        thread_ = std::thread([this, serve] {
            // ERROR_PIPE_CONNECTED means the client connected between creation and
            // ConnectNamedPipe, and it still counts as a connection. Flushing waits until the
            // client has read everything written, because disconnecting first would discard the
            // unread bytes.
            if (::ConnectNamedPipe(h_.get(), nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED) serve(h_.get());
            ::FlushFileBuffers(h_.get());
            ::DisconnectNamedPipe(h_.get());
        });
    }
    // The destructor joins only if join() has not already been called, so join() may be called
    // once, before destruction.
    ~PipeServer() {
        if (thread_.joinable()) thread_.join();
    }
    void join() { thread_.join(); }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    win::Handle h_;
    std::thread thread_;
};

// A byte-mode ReadFile can return fewer bytes than asked, hence the loop. On an error or a
// zero-byte read it stops and returns a shorter string, and the caller detects that by comparing.
std::string read_n(HANDLE h, std::size_t n) {
    std::string s(n, '\0');
    std::size_t done = 0;
    while (done < n) {
        DWORD got = 0;
        if (!::ReadFile(h, s.data() + done, static_cast<DWORD>(n - done), &got, nullptr) || got == 0) break;
        done += got;
    }
    s.resize(done);
    return s;
}

// The loop resends whatever a partial write left over, and stops quietly when a write fails.
void write_s(HANDLE h, std::string_view s) {
    DWORD wrote = 0;
    while (!s.empty() && ::WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &wrote, nullptr)) s.remove_prefix(wrote);
}

TEST(Pipes, FramesGoBothWaysWhateverThePieces) {
    // 3 MiB is far beyond the 64 KiB pipe buffers, so the client's write only completes while the
    // server thread is reading at the same time.
    const std::string big = pattern(3 * 1024 * 1024);
    std::string server_got;
    PipeServer server([&](HANDLE h) {
        // The 8 covers "HEADER01". The server reads the whole request before it writes any answer.
        server_got = read_n(h, 8 + big.size());
        // The answer in three pieces; the client asks for it in one.
        write_s(h, "abc");
        write_s(h, "defg");
        write_s(h, "h");
        write_s(h, big);
    });
    Win32Host host;
    // The client is given the "\\?\pipe\" prefix here, "\\.\pipe\" below and a bare name in the
    // last test, and each form must connect.
    auto pipe = host.connect_pipe("\\\\?\\pipe\\" + server.name());
    ASSERT_TRUE(pipe) << pipe.error().text();
    ASSERT_TRUE((*pipe)->write_all("HEADER01", 8));
    ASSERT_TRUE((*pipe)->write_all(big.data(), big.size()));
    std::string answer(8, '\0');
    ASSERT_TRUE((*pipe)->read_exact(answer.data(), 8));
    EXPECT_EQ(answer, "abcdefgh");
    std::string back(big.size(), '\0');
    ASSERT_TRUE((*pipe)->read_exact(back.data(), back.size()));
    // EXPECT_TRUE on the comparison avoids printing two 3 MiB strings when they differ.
    EXPECT_TRUE(back == big);
    server.join();
    EXPECT_TRUE(server_got == "HEADER01" + big);
}

TEST(Pipes, APeerThatLeavesEarlyIsAnError) {
    PipeServer server([](HANDLE h) { write_s(h, "half"); });
    Win32Host host;
    auto pipe = host.connect_pipe("\\\\.\\pipe\\" + server.name());
    ASSERT_TRUE(pipe) << pipe.error().text();
    // Four bytes come, then the server goes.
    char buf[8];
    // Eight bytes are asked for but only four arrive before the server disconnects, so read_exact
    // must report failure instead of a partial read.
    EXPECT_FALSE((*pipe)->read_exact(buf, sizeof buf));
    server.join();
    // Once join() returns, the server has disconnected, so a write to the broken pipe must fail.
    EXPECT_FALSE((*pipe)->write_all("x", 1));
}

TEST(Pipes, NamesAreOneComponentAndAMissingPipeIsNotFound) {
    Win32Host host;
    struct Case {
        std::string name;
        ErrKind want;
    } cases[] = {
        {"tolv-no-such-pipe-" + unique_name(), ErrKind::NotFound},
        {"\\\\?\\pipe\\", ErrKind::InvalidInput},
        {"", ErrKind::InvalidInput},
        {"\\\\?\\pipe\\a\\b", ErrKind::InvalidInput},
        {"\\\\.\\pipe\\..", ErrKind::InvalidInput},
        {"a/b", ErrKind::InvalidInput},
        {"..\\..\\C:\\x", ErrKind::InvalidInput},
        {std::string("a\0b", 3), ErrKind::InvalidInput},
    };
    // A well-formed but absent pipe is NotFound. An empty name, a nested or ".." component, a
    // forward slash, a drive path or an embedded NUL are all InvalidInput.
    for (const auto& c : cases) EXPECT_EQ(kind_of(host.connect_pipe(c.name)), c.want) << c.name;
}

TEST(Pipes, TheServerMayOnlyIdentifyTheClient) {
    // If the token cannot be queried, the level stays SecurityAnonymous, and the final check then
    // fails.
    SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
    bool impersonated = false;
    PipeServer server([&](HANDLE h) {
        char c;
        DWORD got = 0;
        ::ReadFile(h, &c, 1, &got, nullptr);  // impersonation needs a message first
        // If impersonation fails, `impersonated` stays false and the assertion in the test body
        // stops the test.
        if (!::ImpersonateNamedPipeClient(h)) return;
        impersonated = true;
        HANDLE token = nullptr;
        // OpenAsSelf is TRUE, so access to the token is checked against the process rather than
        // against the impersonated client.
        if (::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
            DWORD size = 0;
            ::GetTokenInformation(token, TokenImpersonationLevel, &level, sizeof level, &size);
            ::CloseHandle(token);
        }
        ::RevertToSelf();
    });
    Win32Host host;
    auto pipe = host.connect_pipe(server.name());
    ASSERT_TRUE(pipe) << pipe.error().text();
    ASSERT_TRUE((*pipe)->write_all("x", 1));
    server.join();
    ASSERT_TRUE(impersonated);
    // SecurityImpersonation would let the server act as the client. The expected level is
    // identification only.
    if (level == SecurityImpersonation)
        TOLV_KNOWN_GAP("a pipe client's security quality of service is ignored: the server may act as the client");
    EXPECT_EQ(level, SecurityIdentification);
}

}  // namespace
}  // namespace tolv::host::wintest
