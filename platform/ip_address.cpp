/*
 * Converts addresses between text, IPv4 numbers and the common 16-byte form. The 12-byte mapped
 * prefix decides the family throughout: it is written in front of an IPv4 address, and its
 * presence later selects IPv4 handling.
 */
#include "platform/ip_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

constexpr std::array<uint8_t, 12> MAPPED_PREFIX = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

}  // namespace

IpAddress mappedIpv4(uint32_t networkOrderAddress) {
    IpAddress address{};
    std::copy(MAPPED_PREFIX.begin(), MAPPED_PREFIX.end(), address.begin());
    std::memcpy(address.data() + MAPPED_PREFIX.size(), &networkOrderAddress, 4);
    return address;
}

bool isMappedIpv4(const IpAddress& address) {
    return std::equal(MAPPED_PREFIX.begin(), MAPPED_PREFIX.end(), address.begin());
}

uint32_t ipv4Of(const IpAddress& address) {
    uint32_t networkOrder = 0;
    if (isMappedIpv4(address)) {
        std::memcpy(&networkOrder, address.data() + MAPPED_PREFIX.size(), 4);
    }
    return networkOrder;
}

// Bits count from the start of the 16 bytes, so an IPv4 /24 is 96 + 24 = 120 here.
IpAddress prefixOf(const IpAddress& address, uint32_t bits) {
    IpAddress network = address;
    const std::size_t wholeBytes = std::min<uint32_t>(bits, 128) / 8;
    if (wholeBytes < network.size()) {
        // For 20 bits, wholeBytes is 2 and 0xFF00 >> 4 ends in 0xF0, which keeps the upper half of
        // byte 2; later bytes are zeroed. A multiple of 8 gives mask 0 and clears this byte too.
        // At 128 there is no byte left to mask, hence the check above.
        network[wholeBytes] &= static_cast<uint8_t>(0xFF00u >> (bits % 8));
        std::fill(network.begin() + static_cast<std::ptrdiff_t>(wholeBytes) + 1, network.end(),
                  uint8_t{0});
    }
    return network;
}

std::string ipAddressText(const IpAddress& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (isMappedIpv4(address)) {
        in_addr ipv4{};
        ipv4.s_addr = ipv4Of(address);
        inet_ntop(AF_INET, &ipv4, text, sizeof text);
    } else {
        inet_ntop(AF_INET6, address.data(), text, sizeof text);
    }
    return text;
}

std::optional<IpAddress> ipAddressFromText(const std::string& text) {
    in_addr ipv4{};
    if (inet_pton(AF_INET, text.c_str(), &ipv4) == 1) {
        return mappedIpv4(ipv4.s_addr);
    }
    IpAddress address{};
    if (inet_pton(AF_INET6, text.c_str(), address.data()) == 1) {
        return address;
    }
    return std::nullopt;
}

}  // namespace platform
