#include "tools/station/station_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "network/protocol.h"

StationSocket::StationSocket(const Target& reflector, const char* localAddress,
                             uint16_t localPort) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    // Without a chosen address or port, connecting picks both, as the route to the reflector
    // needs them.
    if (localAddress != nullptr || localPort != 0) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(localPort);
        if (::inet_pton(AF_INET, localAddress != nullptr ? localAddress : "0.0.0.0",
                        &local.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            fd = -1;
            return;
        }
    }
    // Connecting fixes the peer, so the kernel drops datagrams from anyone else.
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = reflector.address;
    peer.sin_port = htons(static_cast<uint16_t>(reflector.port));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        ::close(fd);
        fd = -1;
    }
}

StationSocket::~StationSocket() {
    if (fd >= 0) {
        ::close(fd);
    }
}

uint16_t StationSocket::localPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
}

bool StationSocket::send(const uint8_t* datagram, std::size_t length) const {
    return ::send(fd, datagram, length, 0) == static_cast<ssize_t>(length);
}

bool StationSocket::send(const std::vector<uint8_t>& datagram) const {
    return send(datagram.data(), datagram.size());
}

bool StationSocket::send(const std::string& datagram) const {
    return send(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size());
}

bool StationSocket::sendTag(const char* tag) const {
    return send(reinterpret_cast<const uint8_t*>(tag), ysf::TAG_LENGTH);
}

std::optional<std::vector<uint8_t>> StationSocket::receive(int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readiness{fd, POLLIN, 0};
        const int ready =
            ::poll(&readiness, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready <= 0) {
            return std::nullopt;
        }
        std::vector<uint8_t> datagram(2048);
        const ssize_t length = ::recv(fd, datagram.data(), datagram.size(), 0);
        // A refused earlier send shows up here as an error; keep waiting for a real reply.
        if (length >= 0) {
            datagram.resize(static_cast<std::size_t>(length));
            return datagram;
        }
        if (left.count() <= 0) {
            return std::nullopt;
        }
    }
}

std::size_t StationSocket::drain() const {
    // Bounded, so a reflector that never stops sending cannot hold a caller here.
    constexpr std::size_t MOST = 100000;
    std::size_t count = 0;
    while (count < MOST && tryReceive()) {
        ++count;
    }
    return count;
}
