#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

// An address for a TCP server to listen on, resolved from its text ("127.0.0.1", "::1",
// "localhost"; empty: every IPv4 address) and a port: the first address the resolver gives.
struct ListenAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    bool ipv6 = false;

    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// None when the text names no address of this host's families.
std::optional<ListenAddress> resolveListenAddress(const std::string& host, uint16_t port);
