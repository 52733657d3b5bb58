#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "network/endpoint.h"
#include "network/udp_socket.h"

// The sockets of the rooms that have a UDP port of their own beside the reflector's: each bound
// as the reflector's is (the same address; both families when it is empty) and known by its
// port. They open with the network, and a port named later opens at once; a port that cannot be
// bound is said by its socket and left out. Datagrams are taken from the sockets in turn, so that
// a flood on one port cannot starve another. For the loop thread only.
class RoomPorts {
  public:
    explicit RoomPorts(std::string address_) : address(std::move(address_)) {}

    // Opens every socket named so far; false when one could not be bound.
    bool open();
    // The ports there are to be now: new ones open (once open() was called), those no longer
    // named close. False when a new one could not be bound.
    bool portsAre(const std::vector<uint16_t>& ports);

    // The socket of `port`, or null when it has none.
    UdpSocket* socketOf(uint16_t port) const;
    // One datagram from the next socket in turn that has one: its length (0 for none), with its
    // sender and the port it came to.
    std::size_t receive(uint8_t* buffer, std::size_t capacity, Endpoint& sender, uint16_t& port);
    // The next ICMP error of any of the sockets that reported a destination unreachable.
    std::optional<UdpSocket::Unreachable> takeUnreachable();
    // The wait set saw an error on `descriptor`: true when it is one of these sockets.
    bool noteErrorsWaiting(int descriptor);
    bool moreMayWait() const;
    std::vector<int> descriptors() const;
    std::vector<uint16_t> ports() const;
    uint64_t sent() const;
    uint64_t sendErrors() const;

  private:
    bool openPort(uint16_t port);

    std::string address;
    bool opened = false;
    std::map<uint16_t, std::unique_ptr<UdpSocket>> sockets;
    // The port whose socket is asked first at the next receive.
    uint16_t nextPort = 0;
};
