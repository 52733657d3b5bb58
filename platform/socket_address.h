#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "platform/ip_address.h"

// Socket addresses of either family, as the socket calls take and give them.
namespace platform {

union SocketAddress {
    sockaddr any;
    sockaddr_in ipv4;
    sockaddr_in6 ipv6;
};

// The socket address of `address` and `port` for a socket of `family` (AF_INET or AF_INET6;
// an IPv4 address on an IPv6 socket in its mapped form); returns its length, 0 when an IPv6
// address cannot go through an IPv4 socket.
socklen_t toSocketAddress(const IpAddress& address, uint16_t port, int family, SocketAddress& out);

// The address and port of a received socket address; false for a family other than the two.
bool fromSocketAddress(const SocketAddress& from, IpAddress& address, uint16_t& port);

}  // namespace platform
