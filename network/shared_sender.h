#pragma once

#include <cstdint>
#include <span>

#include "network/endpoint.h"
#include "network/udp_socket.h"

// The one door into the socket for sender threads: sends a datagram to a list of destinations
// in their order, logging nothing, from any number of threads at once. What failed comes back
// in the outcome for the loop to log.
class SharedSender {
  public:
    explicit SharedSender(UdpSocket& socket_) : socket(socket_) {}

    UdpSocket::SendOutcome sendToEach(std::span<const uint8_t> datagram,
                                      std::span<const Endpoint> destinations,
                                      const Endpoint& skip) const {
        return socket.sendQuietly(datagram.data(), datagram.size(), destinations, skip);
    }

  private:
    UdpSocket& socket;
};
