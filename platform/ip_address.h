#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// IP addresses of either family in one form: the 16 bytes of an IPv6 address in network byte
// order, an IPv4 address held as its mapped form ::ffff:a.b.c.d. So an IPv4 gateway that
// reaches a dual-stack socket has the same address as one that reaches an IPv4 socket, and
// nothing above tells the two apart.
namespace platform {

using IpAddress = std::array<uint8_t, 16>;

// The mapped form of an IPv4 address held in network byte order.
IpAddress mappedIpv4(uint32_t networkOrderAddress);
bool isMappedIpv4(const IpAddress& address);
// The IPv4 address of a mapped one, in network byte order; 0 for any other address.
uint32_t ipv4Of(const IpAddress& address);

// The address with every bit after its first `bits` (at most 128) cleared: the network of that
// prefix length that holds it.
IpAddress prefixOf(const IpAddress& address, uint32_t bits);

// "192.0.2.10" for an IPv4 address, "2001:db8::10" for any other (RFC 5952 form).
std::string ipAddressText(const IpAddress& address);

// The address of dotted-decimal IPv4 text or of IPv6 text (no brackets, no zone); none for
// anything else. IPv6 text of a mapped address gives that IPv4 address.
std::optional<IpAddress> ipAddressFromText(const std::string& text);

}  // namespace platform
