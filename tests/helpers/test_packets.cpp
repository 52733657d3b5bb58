#include "tests/helpers/test_packets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "network/packets.h"
#include "network/protocol.h"

namespace {

// The first port of the kernel's ephemeral range, from which it picks the ports of sockets
// that send unbound; the tests' stations make thousands of those.
uint16_t firstEphemeralPort() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned first = 32768;
    range >> first;
    return static_cast<uint16_t>(first);
}

// Whether a dual-stack socket on every address can take `port`: then no socket of either
// family holds it, as the reflector's default socket needs.
bool isFree(uint16_t port, int type) {
    const int fd = ::socket(AF_INET6, type, 0);
    const int both = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &both, sizeof both);
    sockaddr_in6 local{};
    local.sin6_family = AF_INET6;
    local.sin6_addr = in6addr_any;
    local.sin6_port = htons(port);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    ::close(fd);
    return bound;
}

// A free port below the ephemeral range, chosen at random, so that neither the kernel's own
// choices for unbound sockets nor another test running at the same time is likely to take it
// before the test binds it.
uint16_t freePort(int type) {
    static std::mt19937 random{std::random_device{}()};
    const uint16_t below = std::max<uint16_t>(firstEphemeralPort(), 12000);
    std::uniform_int_distribution<int> pick(10000, below - 1);
    for (int tries = 0; tries < 1000; ++tries) {
        const auto port = static_cast<uint16_t>(pick(random));
        if (isFree(port, type)) {
            return port;
        }
    }
    return 0;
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
