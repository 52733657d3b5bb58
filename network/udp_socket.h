#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One IPv4 UDP socket. Construction never fails; open() creates it and, unless the port is 0,
// binds it, without SO_REUSEADDR so that a second process cannot take over a port in use.
// Every failure is logged at Error in its own words and reported as false or 0; receive and
// send errors, which outside hosts can cause at any rate, through logWriteLimited. Addresses
// cross this interface in network byte order, ports in host order.
// The descriptor is closed when the socket is destroyed.
class UdpSocket {
  public:
    // An empty localAddress binds to every local address; the port keeps its low 16 bits.
    UdpSocket(std::string localAddress, uint32_t port);
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool open();

    // One datagram of at most `capacity` bytes if one is waiting, without waiting; returns its
    // length, or 0 for nothing waiting, an error, an empty datagram or one longer than
    // `capacity` (the last three logged). The sender is written only when a length is returned.
    std::size_t receive(uint8_t* buffer, std::size_t capacity, uint32_t& address, uint32_t& port);

    // Sends `length` bytes; true only when all of them went.
    bool send(const uint8_t* buffer, std::size_t length, uint32_t address, uint32_t port);

    // Waits up to `milliseconds` for a datagram to be waiting; false on timeout or error.
    bool waitReadable(uint32_t milliseconds);

    // Datagrams sent in full, and sends that failed, since the socket was made.
    uint64_t sent() const { return sent_; }
    uint64_t sendErrors() const { return sendErrors_; }

  private:
    std::string localAddress;
    uint16_t port;
    int32_t fd = -1;
    uint64_t sent_ = 0;
    uint64_t sendErrors_ = 0;
};
