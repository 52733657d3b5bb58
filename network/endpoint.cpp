#include "network/endpoint.h"

#include <algorithm>
#include <cstring>

Endpoint Endpoint::ipv4(uint32_t networkOrderAddress, uint32_t port) {
    return {platform::mappedIpv4(networkOrderAddress), port};
}

std::string Endpoint::text() const {
    return isIpv4() ? addressText() + ":" + std::to_string(port)
                    : "[" + addressText() + "]:" + std::to_string(port);
}

std::string Endpoint::addressText() const {
    return platform::ipAddressText(address);
}

Endpoint Endpoint::host(uint32_t ipv6PrefixLength) const {
    Endpoint cut{address, 0};
    if (isIpv4()) {
        return cut;
    }
    const uint32_t bits = std::min<uint32_t>(ipv6PrefixLength, 128);
    const std::size_t wholeBytes = bits / 8;
    if (wholeBytes < cut.address.size()) {
        cut.address[wholeBytes] &= static_cast<uint8_t>(0xFF00u >> (bits % 8));
        std::fill(cut.address.begin() + static_cast<std::ptrdiff_t>(wholeBytes) + 1,
                  cut.address.end(), uint8_t{0});
    }
    return cut;
}

std::size_t EndpointHash::operator()(const Endpoint& endpoint) const {
    uint64_t high = 0;
    uint64_t low = 0;
    std::memcpy(&high, endpoint.address.data(), 8);
    std::memcpy(&low, endpoint.address.data() + 8, 8);
    // The port goes where an IPv4 address has its two zero bytes; the finaliser then spreads
    // stations of one host or one /64 over the buckets.
    uint64_t mixed = low ^ endpoint.port ^ (high * 0x9E3779B97F4A7C15ull);
    mixed ^= mixed >> 33;
    mixed *= 0xFF51AFD7ED558CCDull;
    mixed ^= mixed >> 33;
    return static_cast<std::size_t>(mixed);
}
