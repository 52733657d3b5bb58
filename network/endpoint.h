#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Where a datagram comes from or goes to: an IPv4 address, held in network byte order as the
// socket delivers it, and a UDP port in host byte order. Two endpoints are the same station
// only when both match. Compared, hashed and printed ("192.0.2.10:42000") here alone, so that
// another address family changes this type and the socket, not their users.
struct Endpoint {
    uint32_t address = 0;
    uint32_t port = 0;

    bool operator==(const Endpoint&) const = default;
    // "ADDRESS:PORT" as the log lines print it.
    std::string text() const;
    // The address alone, dotted.
    std::string addressText() const;
};

// No station sends from 0.0.0.0:0, so skipping it skips none.
inline constexpr Endpoint NO_ENDPOINT{};

struct EndpointHash {
    std::size_t operator()(const Endpoint& endpoint) const {
        return std::hash<uint64_t>{}((uint64_t{endpoint.address} << 32) | endpoint.port);
    }
};
