#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/station/target.h"

// A station's UDP socket: bound to a free local port, talking to one reflector. Datagrams from
// other senders are ignored.
class StationSocket {
  public:
    explicit StationSocket(const Target& reflector);
    ~StationSocket();
    StationSocket(const StationSocket&) = delete;
    StationSocket& operator=(const StationSocket&) = delete;

    // False when the socket could not be made (then errno tells why).
    bool isOpen() const { return fd >= 0; }
    int descriptor() const { return fd; }
    uint16_t localPort() const;

    bool send(const uint8_t* datagram, std::size_t length) const;
    bool send(const std::vector<uint8_t>& datagram) const;
    // Sends a packet that is its four-byte tag alone: a status request or an unlink.
    bool sendTag(const char* tag) const;
    // The next datagram from the reflector, waiting up to `timeoutMs`; none on timeout.
    std::optional<std::vector<uint8_t>> receive(int timeoutMs) const;

  private:
    int fd = -1;
};
