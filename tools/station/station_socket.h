#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/station/target.h"

// A station's UDP socket, talking to one reflector from a local address and port that the
// route to it picks, unless they are chosen. Datagrams from other senders are ignored by the
// kernel.
class StationSocket {
  public:
    // The socket is of the reflector's family; `localAddress` is an address of that family as
    // text; `localPort` 0 takes a free port.
    explicit StationSocket(const Target& reflector, const char* localAddress = nullptr,
                           uint16_t localPort = 0);
    ~StationSocket();
    StationSocket(const StationSocket&) = delete;
    StationSocket& operator=(const StationSocket&) = delete;

    // False when the socket could not be made (then errno tells why).
    bool isOpen() const { return fd >= 0; }
    int descriptor() const { return fd; }
    uint16_t localPort() const;
    // The local address and port, as the reflector sees them over loopback.
    Endpoint local() const;

    bool send(const uint8_t* datagram, std::size_t length) const;
    bool send(const std::vector<uint8_t>& datagram) const;
    bool send(const std::string& datagram) const;
    // Sends a packet that is its four-byte tag alone: a status request or an unlink.
    bool sendTag(const char* tag) const;
    // The next datagram from the reflector, waiting up to `timeoutMs`; none on timeout.
    std::optional<std::vector<uint8_t>> receive(int timeoutMs) const;
    // The next datagram already waiting, without waiting.
    std::optional<std::vector<uint8_t>> tryReceive() const { return receive(0); }
    // Reads and counts every datagram already waiting.
    std::size_t drain() const;

  private:
    int fd = -1;
};
