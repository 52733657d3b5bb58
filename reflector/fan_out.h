#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "network/protocol.h"
#include "network/reflector_network.h"
#include "reflector/station_table.h"

// The relay of one data packet: its first 155 bytes, unchanged, to every linked station but
// its sender that has polled at least `relayAfterPolls` times, in table order, handed to the
// network in one list (which sends them in batches). A failed send is logged by the socket
// and does not stop the sends after it.
class FanOut {
  public:
    FanOut(ReflectorNetwork& network_, uint32_t relayAfterPolls_)
        : network(network_), relayAfterPolls(relayAfterPolls_) {}

    // True when the station has polled often enough to be sent relayed data and periodic polls.
    bool hears(const LinkedStation& station) const { return station.polls >= relayAfterPolls; }

    void relay(std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet, const StationTable& table,
               uint32_t senderAddress, uint32_t senderPort);

  private:
    ReflectorNetwork& network;
    uint32_t relayAfterPolls;
    // Kept from frame to frame so that a relay allocates nothing once it has grown.
    std::vector<UdpSocket::Destination> destinations;
};
