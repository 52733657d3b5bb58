#include "reflector/fan_out.h"

void FanOut::relay(std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet,
                   const StationTable& table, uint32_t senderAddress, uint32_t senderPort) {
    for (const LinkedStation& station : table) {
        if ((station.address != senderAddress || station.port != senderPort) && hears(station)) {
            network.sendData(packet, station.address, station.port);
        }
    }
}
