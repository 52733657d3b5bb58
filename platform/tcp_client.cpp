#include "platform/tcp_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/socket_address.h"

namespace platform {

int connectTcp(const IpAddress& address, uint16_t port, int timeoutMs) {
    const int family = isMappedIpv4(address) ? AF_INET : AF_INET6;
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    SocketAddress to{};
    const socklen_t length = toSocketAddress(address, port, family, to);
    if (::connect(fd, &to.any, length) != 0 && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    pollfd writable{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    if (::poll(&writable, 1, timeoutMs) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
        errno = error != 0 ? error : ETIMEDOUT;
        ::close(fd);
        return -1;
    }
    // Back to blocking for the sends: the client's thread may wait on a full buffer.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool sendAllTcp(int descriptor, std::string_view text) {
    while (!text.empty()) {
        const ssize_t sent = ::send(descriptor, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool discardReceived(int descriptor) {
    std::array<char, 4096> buffer{};
    // Bounded, so that a server that never stops sending cannot hold the caller here.
    for (int read = 0; read < 64; ++read) {
        const ssize_t got = ::recv(descriptor, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got <= 0) {
            return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
        }
    }
    return true;
}

}  // namespace platform
