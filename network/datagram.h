#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "network/endpoint.h"
#include "network/protocol.h"

// One received datagram with its sender. The bytes behind the received length are zero, so a
// field read at its fixed offset never shows bytes of an earlier datagram.
struct Datagram {
    std::array<uint8_t, ysf::RECEIVE_CAPACITY> bytes{};
    std::size_t length = 0;
    Endpoint sender;
    // The reflector's port it came to: 0 for the reflector's own, else a room's own port.
    uint16_t via = 0;

    // All 200 bytes: what was received, then zeros. Packets are read and relayed at their
    // fixed sizes from here, whatever the received length.
    std::span<const uint8_t, ysf::RECEIVE_CAPACITY> buffer() const { return bytes; }
    bool hasTag(const char* tag) const;
};

inline bool Datagram::hasTag(const char* tag) const {
    return bytes[0] == static_cast<uint8_t>(tag[0]) && bytes[1] == static_cast<uint8_t>(tag[1]) &&
           bytes[2] == static_cast<uint8_t>(tag[2]) && bytes[3] == static_cast<uint8_t>(tag[3]);
}
