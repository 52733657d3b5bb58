/*
 * Wraps a connected UDP socket that exchanges datagrams with one reflector. The constructor does
 * all the setup and leaves the descriptor at -1 on failure, so callers check isOpen() before
 * sending or receiving. The send overloads all end in the one that takes a pointer and a length,
 * and tryReceive() and drain() build on receive().
 */
#include "tools/station/station_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "network/protocol.h"
#include "platform/socket_address.h"

// Binding, when asked for, has to come before connecting, which would otherwise choose the local
// address itself.
StationSocket::StationSocket(const Target& reflector, const char* localAddress,
                             uint16_t localPort) {
    const int family = reflector.isIpv4() ? AF_INET : AF_INET6;
    fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    // Without a chosen address or port, connecting picks both, as the route to the reflector
    // needs them.
    if (localAddress != nullptr || localPort != 0) {
        // A port chosen without an address binds to the wildcard address of the reflector's
        // family.
        const auto address = platform::ipAddressFromText(
            localAddress != nullptr ? localAddress : (family == AF_INET ? "0.0.0.0" : "::"));
        platform::SocketAddress local{};
        const socklen_t length =
            address ? platform::toSocketAddress(*address, localPort, family, local) : 0;
        // A length of 0 stands for an address that could not be read or converted, and then bind
        // is not tried.
        if (length == 0 || ::bind(fd, &local.any, length) != 0) {
            ::close(fd);
            fd = -1;
            return;
        }
    }
    // Connecting fixes the peer, so the kernel drops datagrams from anyone else.
    platform::SocketAddress peer{};
    const socklen_t length = platform::toSocketAddress(
        reflector.address, static_cast<uint16_t>(reflector.port), family, peer);
    // For UDP this sends nothing, so success does not show that a reflector is there.
    if (::connect(fd, &peer.any, length) != 0) {
        ::close(fd);
        // Marks the socket as not open, and keeps the destructor from closing the descriptor a
        // second time.
        fd = -1;
    }
}

StationSocket::~StationSocket() {
    if (fd >= 0) {
        ::close(fd);
    }
}

// Asks the kernel, since the address and port may have been picked during bind or connect.
Endpoint StationSocket::local() const {
    platform::SocketAddress address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, &address.any, &length);
    Endpoint local;
    uint16_t port = 0;
    platform::fromSocketAddress(address, local.address, port);
    local.port = port;
    return local;
}

uint16_t StationSocket::localPort() const {
    return static_cast<uint16_t>(local().port);
}

bool StationSocket::send(const uint8_t* datagram, std::size_t length) const {
    // True means that the kernel took the whole datagram, not that it arrived.
    return ::send(fd, datagram, length, 0) == static_cast<ssize_t>(length);
}

bool StationSocket::send(const std::vector<uint8_t>& datagram) const {
    return send(datagram.data(), datagram.size());
}

bool StationSocket::send(const std::string& datagram) const {
    return send(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size());
}

bool StationSocket::sendTag(const char* tag) const {
    // Sends a fixed number of bytes without the closing zero, so `tag` must hold at least
    // TAG_LENGTH characters.
    return send(reinterpret_cast<const uint8_t*>(tag), ysf::TAG_LENGTH);
}

std::optional<std::vector<uint8_t>> StationSocket::receive(int timeoutMs) const {
    // A fixed deadline on the steady clock: rounds repeated after a socket error use up the
    // remaining time instead of starting the timeout afresh.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readiness{fd, POLLIN, 0};
        const int ready =
            ::poll(&readiness, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        // Covers a timeout as well as a failed poll, such as one interrupted by a signal.
        if (ready <= 0) {
            return std::nullopt;
        }
        // A datagram longer than this is cut to 2048 bytes. An empty datagram is returned as an
        // empty vector, which differs from none.
        std::vector<uint8_t> datagram(2048);
        const ssize_t length = ::recv(fd, datagram.data(), datagram.size(), 0);
        // A refused earlier send shows up here as an error; keep waiting for a real reply.
        if (length >= 0) {
            datagram.resize(static_cast<std::size_t>(length));
            return datagram;
        }
        // With no time left, as in a call with timeout 0, an error ends the call rather than
        // polling again.
        if (left.count() <= 0) {
            return std::nullopt;
        }
    }
}

std::size_t StationSocket::drain() const {
    // Bounded, so a reflector that never stops sending cannot hold a caller here.
    constexpr std::size_t MOST = 100000;
    std::size_t count = 0;
    // The count is tested first, so no datagram is taken off the queue without being counted.
    while (count < MOST && tryReceive()) {
        ++count;
    }
    return count;
}
