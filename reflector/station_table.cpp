/*
 * Keeps the reflector's table of linked stations. A poll adds its sender or restarts that
 * station's link timer, and is answered with a poll; an unlink or an expired timer takes the
 * station out. Timers move only in advanceStationTimers(), so removeExpiredStation() finds nothing
 * new until that has run. The network is told the new link count after each addition and removal.
 */
#include <algorithm>
#include <cstring>

#include "network/packets.h"
#include "platform/ipv4_text.h"
#include "reflector/reflector.h"
#include "support/log.h"

// Address and port must both match, so stations sharing one address stay apart. The pointer holds
// only until the table next grows or shrinks.
LinkedStation* Reflector::findStation(uint32_t address, uint32_t port) {
    for (LinkedStation& station : stations) {
        if (station.address == address && station.port == port) {
            return &station;
        }
    }
    return nullptr;
}

void Reflector::handlePoll(const uint8_t* packet, uint32_t address, uint32_t port,
                           LinkedStation* found) {
    if (found == nullptr) {
        LinkedStation& station = stations.emplace_back();
        // The packet must hold the whole callsign field, since its length is not known here.
        std::memcpy(station.callsign.data(), packet + ysf::POLL_CALLSIGN_OFFSET,
                    ysf::CALLSIGN_LENGTH);
        station.address = address;
        station.port = port;
        loop->network.setLinkCount(static_cast<uint32_t>(stations.size()));
        logWrite(LOG_MESSAGE, "Adding %s (%s:%u)",
                 ysf::printableCallsign(station.callsign.data()).c_str(),
                 platform::ipv4ToText(address).c_str(), port);
        found = &station;
    }
    found->linkTimer.start();
    loop->network.sendPoll(address, port);
}

void Reflector::handleUnlink(const LinkedStation& record) {
    removeStation(record, "unlinked");
}

void Reflector::pollAllStations() {
    for (const LinkedStation& station : stations) {
        loop->network.sendPoll(station.address, station.port);
    }
}

void Reflector::advanceStationTimers(uint32_t ms) {
    for (LinkedStation& station : stations) {
        station.linkTimer.advance(ms);
    }
}

// Takes out at most one station a call, because the erase moves the later records; others that
// have expired wait for the next calls.
void Reflector::removeExpiredStation() {
    const auto expired = std::find_if(stations.begin(), stations.end(), [](const auto& station) {
        return station.linkTimer.expired();
    });
    if (expired != stations.end()) {
        removeStation(*expired, "disappeared");
    }
}

// The record must be the element in the table, not a copy, since its index comes from its address:
// the third one gives 2. The log line comes before the erase, after which the reference no longer
// means this station.
void Reflector::removeStation(const LinkedStation& record, const char* reason) {
    logWrite(LOG_MESSAGE, "Removing %s (%s:%u) %s",
             ysf::printableCallsign(record.callsign.data()).c_str(),
             platform::ipv4ToText(record.address).c_str(), record.port, reason);
    stations.erase(stations.begin() + (&record - stations.data()));
    loop->network.setLinkCount(static_cast<uint32_t>(stations.size()));
}

void Reflector::logStationList() {
    if (stations.empty()) {
        logWrite(LOG_MESSAGE, "No repeaters/gateways linked");
        return;
    }
    logWrite(LOG_MESSAGE, "Currently linked repeaters/gateways:");
    for (const LinkedStation& station : stations) {
        logWrite(LOG_MESSAGE, "    %s: %s:%u %u/%u",
                 ysf::printableCallsign(station.callsign.data()).c_str(),
                 platform::ipv4ToText(station.address).c_str(), station.port,
                 station.linkTimer.elapsedSeconds(), station.linkTimer.timeoutSeconds());
    }
}
