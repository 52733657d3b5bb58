/*
 * Turns a host name or address text into an IpAddress, either while the caller waits (resolveHost)
 * or on a detached thread (NameLookup). Address text is converted directly and never reaches the
 * resolver. For a NameLookup, start() creates an answer shared with the thread, and result() polls
 * it without blocking.
 */
#include "platform/name_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/socket_address.h"

namespace platform {

namespace {

std::optional<IpAddress> lookUp(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
        return std::nullopt;
    }
    std::optional<IpAddress> first;
    std::optional<IpAddress> firstIpv4;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        SocketAddress address{};
        std::memcpy(&address, entry->ai_addr,
                    std::min<std::size_t>(entry->ai_addrlen, sizeof address));
        IpAddress ip{};
        uint16_t port = 0;
        if (!fromSocketAddress(address, ip, port)) {
            continue;
        }
        if (!first) {
            first = ip;
        }
        if (!firstIpv4 && isMappedIpv4(ip)) {
            firstIpv4 = ip;
        }
    }
    ::freeaddrinfo(found);
    // IPv4 wins wherever it stands in the list: for an IPv6 entry followed by an IPv4 one, the
    // IPv4 address is returned.
    return firstIpv4 ? firstIpv4 : first;
}

}  // namespace

std::optional<IpAddress> resolveHost(const std::string& host) {
    if (const auto literal = ipAddressFromText(host)) {
        return literal;
    }
    return lookUp(host);
}

NameLookup::NameLookup(std::string host) : host_(std::move(host)) {}

void NameLookup::start() {
    // Each start makes a new answer, so a thread from an earlier start still writes to its own and
    // cannot disturb this one.
    answer = std::make_shared<Answer>();
    if (const auto literal = ipAddressFromText(host_)) {
        answer->address = literal;
        answer->finished.store(true, std::memory_order_release);
        return;
    }
    // The thread holds the answer, so a lookup dropped meanwhile writes into nothing that is
    // gone.
    std::thread([held = answer, host = host_] {
        held->address = lookUp(host);
        // The address must be written before this release store; the acquire load in result() then
        // guarantees that a reader who sees the flag also sees the address.
        held->finished.store(true, std::memory_order_release);
    }).detach();
}

NameLookup::Outcome NameLookup::result() const {
    // Before start() and during a lookup the outcome is the default one; a failed lookup instead
    // gives true with no address.
    if (!answer || !answer->finished.load(std::memory_order_acquire)) {
        return {};
    }
    return {true, answer->address};
}

}  // namespace platform
