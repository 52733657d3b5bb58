#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A station on 127.0.0.1 for tests: its own UDP socket on a free port, sending to the
// reflector and reading what arrives. Loopback delivers a datagram before sendto returns, so
// after a pass of the reflector whatever it sent is already waiting here.
class TestStation {
  public:
    // Binds to `address` (a loopback address) and `port`, 0 for a free one.
    explicit TestStation(const char* address = "127.0.0.1", uint16_t port = 0);
    ~TestStation();
    TestStation(const TestStation&) = delete;
    TestStation& operator=(const TestStation&) = delete;

    uint16_t port() const { return port_; }

    void send(const std::vector<uint8_t>& datagram, uint16_t toPort) const;
    void send(const std::string& datagram, uint16_t toPort) const;

    // The next datagram already waiting, without waiting; none when nothing is.
    std::optional<std::vector<uint8_t>> tryReceive() const;
    // The next datagram, waiting up to `timeoutMs` for it.
    std::optional<std::vector<uint8_t>> receive(int timeoutMs) const;
    // Reads and counts every datagram already waiting.
    std::size_t drain() const;

  private:
    int fd = -1;
    uint16_t port_ = 0;
};

// A UDP port on 127.0.0.1 that was free a moment ago.
uint16_t freeUdpPort();

// The address 127.0.0.1 in network byte order.
uint32_t loopbackAddress();

// Bytes from text, for building datagrams in tests.
std::vector<uint8_t> bytes(const std::string& text);

// A 155-byte data packet with the given callsign fields (space-padded) and control byte.
std::vector<uint8_t> dataPacket(const std::string& gateway, const std::string& source,
                                const std::string& destination, uint8_t control = 0);

// A 14-byte poll with the callsign space-padded.
std::vector<uint8_t> pollPacket(const std::string& callsign);
