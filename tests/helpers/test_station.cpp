/*
 * Plays a station with one UDP socket, and builds the datagrams it sends. Sending and receiving
 * share that socket, so replies to a datagram's source address come back to port(). Both
 * tryReceive() and drain() rest on receive(), with a timeout of zero.
 */
#include "tests/helpers/test_station.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "network/packets.h"
#include "network/protocol.h"

namespace {

// Hides any `loopback` of wider scope within this file; port in host order, address ready for the
// socket calls.
sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

TestStation::TestStation(const char* address, uint16_t port) {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = loopback(port);
    ::inet_pton(AF_INET, address, &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    // With port 0 the kernel chooses one at bind, so the real number has to be read back.
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
}

TestStation::~TestStation() {
    ::close(fd);
}

void TestStation::send(const std::vector<uint8_t>& datagram, uint16_t toPort) const {
    const sockaddr_in to = loopback(toPort);
    ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
}

void TestStation::send(const std::string& datagram, uint16_t toPort) const {
    send(bytes(datagram), toPort);
}

std::optional<std::vector<uint8_t>> TestStation::receive(int timeoutMs) const {
    pollfd readiness{fd, POLLIN, 0};
    // Zero means the time ran out and a negative value an error; both count as no datagram.
    if (::poll(&readiness, 1, timeoutMs) <= 0) {
        return std::nullopt;
    }
    // Larger than any UDP payload over IPv4 (65507 bytes), so nothing is cut. An empty datagram
    // comes back as an empty vector, not as nullopt.
    std::vector<uint8_t> datagram(65536);
    const ssize_t length = ::recv(fd, datagram.data(), datagram.size(), 0);
    if (length < 0) {
        return std::nullopt;
    }
    datagram.resize(static_cast<std::size_t>(length));
    return datagram;
}

std::optional<std::vector<uint8_t>> TestStation::tryReceive() const {
    return receive(0);
}

std::size_t TestStation::drain() const {
    std::size_t count = 0;
    // The limit ends the loop even when a sender keeps the queue filled; it is tested first, so no
    // datagram is read without being counted.
    while (count < 100000 && tryReceive()) {
        ++count;
    }
    return count;
}

// The probe's socket closes on return, which frees the port for the caller but also for anyone
// else until it is bound.
uint16_t freeUdpPort() {
    const TestStation probe;
    return probe.port();
}

uint32_t loopbackAddress() {
    return htonl(INADDR_LOOPBACK);
}

std::vector<uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<uint8_t> dataPacket(const std::string& gateway, const std::string& source,
                                const std::string& destination, uint8_t control) {
    const auto built = ysf::makeDataPacket(gateway, source, destination, control);
    std::vector<uint8_t> packet(built.begin(), built.end());
    // Each payload byte holds its own offset in the packet, up to 154 in the last, so a shifted or
    // cut copy differs.
    for (std::size_t i = ysf::PAYLOAD_OFFSET; i < ysf::DATA_LENGTH; ++i) {
        packet[i] = static_cast<uint8_t>(i);
    }
    return packet;
}

std::vector<uint8_t> pollPacket(const std::string& callsign) {
    const auto poll = ysf::makePoll(callsign);
    return {poll.begin(), poll.end()};
}
