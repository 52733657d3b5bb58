#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ip_address.h"
#include "support/address_block.h"
#include "support/mutex.h"

// The status server's count of connections by client address, for its bound on each address:
// what idle and slow connections (a head sent a byte at a time) can hold. A connection counts
// against the address it came from; one from a trusted proxy counts only once a request names
// its client in X-Forwarded-For, and then against that client, since every viewer behind the
// proxy shares the proxy's address. An event stream that reads does not count: its place is
// bounded by the event clients' limit, and a stream that stops reading is closed. An IPv6
// client counts by its network of `ipv6PrefixLength` bits, as one host usually holds a whole
// /64. Any thread.
class ClientAddresses {
  public:
    // What one connection counts against; the server keeps it with the connection.
    struct Connection {
        platform::IpAddress peer{};
        std::optional<platform::IpAddress> counted;
    };

    // A bound of 0 bounds nothing.
    ClientAddresses(uint32_t perAddress, std::vector<AddressBlock> trustedProxies,
                    uint32_t ipv6PrefixLength = 64);

    // Each address or block of `text` (separated by commas or spaces); none when one is neither.
    static std::optional<std::vector<AddressBlock>> proxiesFromText(const std::string& text);

    bool isTrustedProxy(const platform::IpAddress& peer) const;
    // Whether a connection from `peer` may be accepted: a proxy always, another address while
    // it holds fewer than the bound.
    bool mayConnect(const platform::IpAddress& peer) const;
    void connected(Connection& connection, const platform::IpAddress& peer);
    // A request on the connection, with its X-Forwarded-For header (null when it has none):
    // from a trusted proxy, the connection now counts against the client that the header
    // names, the right-most address of it that is no trusted proxy (the proxy's own address
    // when it names none). False when that client already holds the bound without it.
    bool requested(Connection& connection, const char* forwardedFor);
    // The connection became an event stream, or closed: it counts no longer.
    void uncount(Connection& connection);

    // The connections counted against `address` (its network, for IPv6) now.
    uint32_t countOf(const platform::IpAddress& address) const;
    // What a client address counts as: itself for IPv4, its network for IPv6.
    platform::IpAddress clientKey(const platform::IpAddress& address) const;

  private:
    platform::IpAddress clientOf(const platform::IpAddress& peer, const char* forwardedFor) const;
    void countAgainst(Connection& connection, const platform::IpAddress& address) REQUIRES(lock);
    void release(Connection& connection) REQUIRES(lock);

    const uint32_t perAddress;
    const uint32_t ipv6PrefixLength;
    const std::vector<AddressBlock> trustedProxies;
    mutable Mutex lock;
    std::map<platform::IpAddress, uint32_t> counts GUARDED_BY(lock);
};
