#pragma once

#include <cstdint>
#include <string>

// Conversions between IPv4 addresses in network byte order and their dotted-decimal text.
namespace platform {

// The all-ones address that ipv4FromText returns for text that does not convert.
inline constexpr uint32_t IPV4_NONE = 0xFFFFFFFFu;

// Dotted-decimal text of an address held in network byte order, e.g. "192.0.2.10".
std::string ipv4ToText(uint32_t networkOrderAddress);

// The address, in network byte order, of dotted-decimal text; IPV4_NONE when the text is not
// an IPv4 address. "255.255.255.255" yields the same value and so cannot be told apart.
uint32_t ipv4FromText(const std::string& text);

}  // namespace platform
