#include "tests/helpers/test_packets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "network/packets.h"
#include "network/protocol.h"

namespace {

// A port that no socket of either family holds: a dual-stack socket on every address takes a
// port only where both families have it free, as the reflector's default socket needs it.
uint16_t freePort(int type) {
    const int fd = ::socket(AF_INET6, type, 0);
    const int both = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &both, sizeof both);
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_any;
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    ::close(fd);
    return ntohs(local.sin6_port);
}

}  // namespace

uint16_t freeUdpPort() {
    return freePort(SOCK_DGRAM);
}

uint16_t freeTcpPort() {
    return freePort(SOCK_STREAM);
}

Endpoint loopback(uint32_t port) {
    return Endpoint::ipv4(htonl(INADDR_LOOPBACK), port);
}

Endpoint loopback6(uint32_t port) {
    Endpoint endpoint{{}, port};
    endpoint.address[15] = 1;
    return endpoint;
}

std::vector<uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<uint8_t> dataPacket(const std::string& gateway, const std::string& source,
                                const std::string& destination, uint8_t control) {
    const auto built = ysf::makeDataPacket(gateway, source, destination, control);
    std::vector<uint8_t> packet(built.begin(), built.end());
    for (std::size_t i = ysf::PAYLOAD_OFFSET; i < ysf::DATA_LENGTH; ++i) {
        packet[i] = static_cast<uint8_t>(i);
    }
    return packet;
}

std::vector<uint8_t> pollPacket(const std::string& callsign) {
    const auto poll = ysf::makePoll(callsign);
    return {poll.begin(), poll.end()};
}

std::string who(const std::string& callsign, uint16_t port) {
    return ysf::fixedWidth(callsign, ysf::CALLSIGN_LENGTH) + " (127.0.0.1:" + std::to_string(port) +
           ")";
}
