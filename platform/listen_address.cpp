/*
 * Asks getaddrinfo for stream addresses of either family and copies the first usable one into a
 * ListenAddress, ready for bind.
 */
#include "platform/listen_address.h"

#include <netdb.h>

#include <cstring>

std::optional<ListenAddress> resolveListenAddress(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With a null host this flag yields the wildcard address instead of loopback; with a host
    // given it has no effect.
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) !=
        0) {
        return std::nullopt;
    }
    std::optional<ListenAddress> resolved;
    for (const addrinfo* entry = found; entry != nullptr && !resolved; entry = entry->ai_next) {
        if ((entry->ai_family == AF_INET || entry->ai_family == AF_INET6) &&
            entry->ai_addrlen <= sizeof(sockaddr_storage)) {
            resolved.emplace();
            // The bytes are copied because freeaddrinfo releases the list that ai_addr points
            // into.
            std::memcpy(&resolved->storage, entry->ai_addr, entry->ai_addrlen);
            resolved->length = entry->ai_addrlen;
            resolved->ipv6 = entry->ai_family == AF_INET6;
        }
    }
    ::freeaddrinfo(found);
    return resolved;
}
