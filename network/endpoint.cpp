#include "network/endpoint.h"

#include <cstring>

Endpoint Endpoint::ipv4(uint32_t networkOrderAddress, uint32_t port) {
    return {platform::mappedIpv4(networkOrderAddress), port};
}

std::string Endpoint::text() const {
    std::string text;
    if (isIpv4()) {
        text = addressText();
    } else {
        text.reserve(48);
        text.push_back('[');
        text.append(addressText());
        text.push_back(']');
    }
    text.push_back(':');
    text.append(std::to_string(port));
    return text;
}

std::string Endpoint::addressText() const {
    return platform::ipAddressText(address);
}

Endpoint Endpoint::host(uint32_t ipv6PrefixLength) const {
    return {isIpv4() ? address : platform::prefixOf(address, ipv6PrefixLength), 0};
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
