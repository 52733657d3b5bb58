#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/ip_address.h"

// Where a datagram comes from or goes to: an IP address of either family, an IPv4 one held in
// its mapped form (platform/ip_address.h), and a UDP port in host byte order. Two endpoints
// are the same station only when both match. Compared, hashed and printed here alone:
// "192.0.2.10:42000" for IPv4, "[2001:db8::10]:42000" for IPv6.
struct Endpoint {
    platform::IpAddress address{};
    uint32_t port = 0;

    // An IPv4 endpoint from its address in network byte order.
    static Endpoint ipv4(uint32_t networkOrderAddress, uint32_t port);

    bool operator==(const Endpoint&) const = default;
    bool isIpv4() const { return platform::isMappedIpv4(address); }
    // "ipv4" or "ipv6", as the status names the family.
    const char* familyName() const { return isIpv4() ? "ipv4" : "ipv6"; }
    // "ADDRESS:PORT" as the log lines print it.
    std::string text() const;
    // The address alone: dotted for IPv4, without brackets for IPv6.
    std::string addressText() const;
    // The host or network that the endpoint's station counts against, port 0: an IPv4 address
    // as it is, an IPv6 one cut to its first `ipv6PrefixLength` bits (one host usually holds a
    // whole /64).
    Endpoint host(uint32_t ipv6PrefixLength) const;
};

// No station sends from [::]:0, so skipping it skips none.
inline constexpr Endpoint NO_ENDPOINT{};

struct EndpointHash {
    std::size_t operator()(const Endpoint& endpoint) const;
};
