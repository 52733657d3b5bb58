#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ysf {

inline constexpr char INFO_TAG[] = "YSFI";
inline constexpr std::size_t INFO_LENGTH = 80;

// What a gateway tells of itself in its 80-byte "YSFI" packet: after the tag, its callsign (10
// bytes), receive and transmit frequencies in Hz (9 digits each), Maidenhead locator (6), name
// or town (20), hotspot type (12), gateway id (7 digits) and 3 bytes of filler, every field
// ASCII and space-padded. The texts here are trimmed.
struct GatewayInfo {
    std::string callsign;
    uint64_t receiveHz = 0;
    uint64_t transmitHz = 0;
    std::string locator;
    std::string name;
    std::string type;
    std::string id;
};

// None unless `datagram` is exactly such a packet: the tag, the length, every byte printable
// ASCII, the frequencies and the id digits (space-padded), the locator letters and digits.
std::optional<GatewayInfo> parseGatewayInfo(std::span<const uint8_t> datagram);

}  // namespace ysf
