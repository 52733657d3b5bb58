#include "tools/station/station_socket.h"

#include <chrono>

#include "network/protocol.h"
#include "platform/connected_udp.h"

StationSocket::StationSocket(const Target& reflector, const char* localAddress,
                             uint16_t localPort) {
    std::optional<platform::IpAddress> local;
    if (localAddress != nullptr) {
        local = platform::ipAddressFromText(localAddress);
        if (!local) {
            return;
        }
    }
    fd = platform::openConnectedUdp({reflector.address, static_cast<uint16_t>(reflector.port)},
                                    local, localPort);
}

StationSocket::~StationSocket() {
    if (fd >= 0) {
        platform::closeDescriptor(fd);
    }
}

Endpoint StationSocket::local() const {
    const platform::UdpPeer local = platform::localOf(fd);
    return Endpoint{local.address, local.port};
}

uint16_t StationSocket::localPort() const {
    return static_cast<uint16_t>(local().port);
}

bool StationSocket::send(const uint8_t* datagram, std::size_t length) const {
    return platform::sendToPeer(fd, {datagram, length});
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!platform::waitReadable(fd, left.count() > 0 ? static_cast<int>(left.count()) : 0)) {
            return std::nullopt;
        }
        std::vector<uint8_t> datagram(2048);
        const long length = platform::receiveFromPeer(fd, datagram);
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
    // The count is tested first, so no datagram is taken off the queue without being counted.
    while (count < MOST && tryReceive()) {
        ++count;
    }
    return count;
}
