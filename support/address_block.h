#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/ip_address.h"

// An address or CIDR block of either family over the 128 bits of a platform::IpAddress: an
// IPv4 block ("192.0.2.0/24") is the block of the mapped addresses it covers (prefix 120),
// and covers no IPv6 address; an IPv6 block covers no IPv4 address.
struct AddressBlock {
    platform::IpAddress network{};  // the address masked to the prefix
    uint32_t prefixLength = 0;
    bool ipv4 = false;

    // The block of `prefixLength` bits that holds `address`.
    static AddressBlock of(const platform::IpAddress& address, uint32_t prefixLength, bool ipv4);
    // "a.b.c.d", "a.b.c.d/n", "2001:db8::1" or "2001:db8::/n"; IPv6 text of a mapped IPv4
    // address is the IPv4 block it maps, and needs a prefix of 96 bits or more. None for
    // anything else.
    static std::optional<AddressBlock> fromText(const std::string& text);
    bool contains(const platform::IpAddress& address) const;
    bool operator==(const AddressBlock&) const = default;
    struct Hash {
        std::size_t operator()(const AddressBlock& block) const;
    };
};
