// Named pipes: \\?\pipe\NAME is the Unix socket <root>/pipe/NAME.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/emulated/emulated_common.hpp"

namespace fs = std::filesystem;

namespace tolv::host {

using emu::err;
using emu::bad_name;

namespace {

// Owns one connected stream-socket descriptor and closes it when destroyed.
class SocketPipe final : public Pipe {
public:
    explicit SocketPipe(int fd) : fd_(fd) {}
    ~SocketPipe() override { ::close(fd_); }
    HStatus write_all(const void* data, std::size_t n) override {
        const char* p = static_cast<const char*>(data);
        while (n > 0) {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of SIGPIPE.
            // A short send is continued from where it stopped, and EINTR retries.
            ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
            if (w < 0) {
                if (errno == EINTR) continue;
                return err(errno);
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return {};
    }
    HStatus read_exact(void* buf, std::size_t n) override {
        char* p = static_cast<char*>(buf);
        while (n > 0) {
            ssize_t r = ::recv(fd_, p, n, 0);
            if (r < 0) {
                if (errno == EINTR) continue;
                return err(errno);
            }
            // recv returns 0 when the peer has closed. This is reported as EPIPE with the
            // broken-pipe text, and bytes already read into buf are lost to the caller.
            if (r == 0) return std::unexpected(OsError{"The pipe has been ended.", EPIPE});
            p += r;
            n -= static_cast<std::size_t>(r);
        }
        return {};
    }

private:
    int fd_;
};

}  // namespace

HResult<std::unique_ptr<Pipe>> EmulatedHost::connect_pipe(std::string_view name) {
    std::string_view n = name;
    for (std::string_view prefix : {"\\\\?\\pipe\\", "\\\\.\\pipe\\"})
        if (n.substr(0, prefix.size()) == prefix) n.remove_prefix(prefix.size());
    // The name left after either prefix must be one plain name, so the socket stays inside
    // <root>/pipe. For example, "\\.\pipe\game" becomes <root>/pipe/game.
    if (n.empty() || bad_name(n) || n.find('/') != std::string_view::npos || n.find('\\') != std::string_view::npos ||
        n == "." || n == "..")
        return err(EINVAL);
    fs::path sock = root_ / "pipe" / std::string(n);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path also needs room for the terminating NUL, hence >=.
    if (sock.native().size() >= sizeof addr.sun_path) return err(ENAMETOOLONG);
    std::memcpy(addr.sun_path, sock.c_str(), sock.native().size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return err(errno);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int e = errno;
        ::close(fd);
        // ECONNREFUSED means the socket file exists with no listener, which is reported as ENOENT,
        // like a pipe that is not there.
        return err(e == ECONNREFUSED ? ENOENT : e);
    }
    return std::unique_ptr<Pipe>(new SocketPipe(fd));
}

}  // namespace tolv::host
