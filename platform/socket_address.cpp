/*
 * Converts between IpAddress, which holds an IPv4 address in its mapped IPv6 form, and the
 * structures of the socket calls. Ports are in network byte order inside those structures and in
 * host order outside.
 */
#include "platform/socket_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace platform {

socklen_t toSocketAddress(const IpAddress& address, uint16_t port, int family, SocketAddress& out) {
    // Clears the fields not set below, such as the IPv6 scope.
    out = SocketAddress{};
    if (family == AF_INET) {
        if (!isMappedIpv4(address)) {
            return 0;
        }
        out.ipv4.sin_family = AF_INET;
        out.ipv4.sin_addr.s_addr = ipv4Of(address);
        out.ipv4.sin_port = htons(port);
        return sizeof out.ipv4;
    }
    out.ipv6.sin6_family = AF_INET6;
    std::memcpy(out.ipv6.sin6_addr.s6_addr, address.data(), address.size());
    out.ipv6.sin6_port = htons(port);
    return sizeof out.ipv6;
}

// For another family `address` and `port` are left as they were.
bool fromSocketAddress(const SocketAddress& from, IpAddress& address, uint16_t& port) {
    if (from.any.sa_family == AF_INET) {
        address = mappedIpv4(from.ipv4.sin_addr.s_addr);
        port = ntohs(from.ipv4.sin_port);
        return true;
    }
    if (from.any.sa_family == AF_INET6) {
        std::memcpy(address.data(), from.ipv6.sin6_addr.s6_addr, address.size());
        port = ntohs(from.ipv6.sin6_port);
        return true;
    }
    return false;
}

}  // namespace platform
