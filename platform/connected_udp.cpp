#include "platform/connected_udp.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/socket_address.h"

namespace platform {

int openConnectedUdp(const UdpPeer& peer, const std::optional<IpAddress>& local,
                     uint16_t localPort) {
    const int family = isMappedIpv4(peer.address) ? AF_INET : AF_INET6;
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (local || localPort != 0) {
        SocketAddress bound{};
        const IpAddress any = family == AF_INET ? mappedIpv4(0) : IpAddress{};
        const socklen_t length = toSocketAddress(local.value_or(any), localPort, family, bound);
        if (length == 0 || ::bind(fd, &bound.any, length) != 0) {
            ::close(fd);
            return -1;
        }
    }
    SocketAddress to{};
    const socklen_t length = toSocketAddress(peer.address, peer.port, family, to);
    if (::connect(fd, &to.any, length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

UdpPeer localOf(int descriptor) {
    SocketAddress address{};
    socklen_t length = sizeof address;
    UdpPeer local;
    if (::getsockname(descriptor, &address.any, &length) == 0) {
        fromSocketAddress(address, local.address, local.port);
    }
    return local;
}

bool sendToPeer(int descriptor, std::span<const uint8_t> bytes) {
    return ::send(descriptor, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

bool waitReadable(int descriptor, int timeoutMs) {
    pollfd readiness{descriptor, POLLIN, 0};
    return ::poll(&readiness, 1, timeoutMs) > 0;
}

long receiveFromPeer(int descriptor, std::span<uint8_t> buffer) {
    return ::recv(descriptor, buffer.data(), buffer.size(), MSG_DONTWAIT);
}

}  // namespace platform
