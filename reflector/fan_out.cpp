/*
 * Lists the stations that hear a packet, leaving out the exact address and port it came from, and
 * hands that list to the network.
 */
#include "reflector/fan_out.h"

void FanOut::relay(std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet,
                   const StationTable& table, uint32_t senderAddress, uint32_t senderPort) {
    destinations.clear();
    for (const LinkedStation& station : table) {
        if ((station.address != senderAddress || station.port != senderPort) && hears(station)) {
            destinations.push_back({station.address, station.port});
        }
    }
    network.sendDataToEach(packet, destinations);
}
