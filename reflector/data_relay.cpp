/*
 * Relays each data packet to the linked stations and keeps a record of who is talking to whom for
 * the log. handleData() first lets trackTransmission() update that record, then starts the
 * watchdog, sends the packet on and stops the watchdog at the end bit. The running watchdog is
 * what marks a transmission as in progress, so both methods depend on it.
 */
#include <cstring>

#include "network/packets.h"
#include "network/protocol.h"
#include "reflector/reflector.h"
#include "support/log.h"

namespace {

constexpr char PLACEHOLDER[] = "??????????";

using Field = std::array<char, ysf::CALLSIGN_LENGTH + 1>;

bool isBlank(const uint8_t* field) {
    for (std::size_t i = 0; i < ysf::CALLSIGN_LENGTH; ++i) {
        if (field[i] != ' ') {
            return false;
        }
    }
    return true;
}

bool holdsPlaceholder(const Field& field) {
    return std::memcmp(field.data(), PLACEHOLDER, ysf::CALLSIGN_LENGTH) == 0;
}

void copyField(Field& field, const uint8_t* from) {
    // Copies only the callsign bytes; the last element of the field is left at its initial zero,
    // which ends the string.
    std::memcpy(field.data(), from, ysf::CALLSIGN_LENGTH);
}

// Takes the packet's field, or the placeholder when that field is blank.
void copyOrPlaceholder(Field& field, const uint8_t* from) {
    if (isBlank(from)) {
        std::memcpy(field.data(), PLACEHOLDER, ysf::CALLSIGN_LENGTH);
    } else {
        copyField(field, from);
    }
}

void logReceivedData(const ActiveTransmission& transmission, const uint8_t* packet) {
    logWrite(LOG_MESSAGE, "Received data from %10.10s to %10.10s at %10.10s",
             ysf::printableCallsign(transmission.source.data()).c_str(),
             ysf::printableCallsign(transmission.destination.data()).c_str(),
             ysf::printableCallsign(packet + ysf::GATEWAY_OFFSET).c_str());
}

}  // namespace

void Reflector::handleData(const uint8_t* packet, uint32_t address, uint32_t port) {
    // Must come before the watchdog starts: a watchdog not yet running is how trackTransmission()
    // recognises the first packet of a transmission.
    trackTransmission(packet);
    loop->watchdog.start();

    for (const LinkedStation& station : stations) {
        // Both parts must match to leave a station out, so two stations behind one address still
        // hear each other.
        if (station.address != address || station.port != port) {
            loop->network.sendData(packet, station.address, station.port);
        }
    }

    if ((packet[ysf::CONTROL_OFFSET] & ysf::END_OF_TRANSMISSION_BIT) != 0) {
        logWrite(LOG_MESSAGE, "Received end of transmission");
        loop->watchdog.stop();
    }
}

void Reflector::trackTransmission(const uint8_t* packet) {
    ActiveTransmission& transmission = loop->transmission;
    const uint8_t* const gateway = packet + ysf::GATEWAY_OFFSET;
    const uint8_t* const source = packet + ysf::SOURCE_OFFSET;
    const uint8_t* const destination = packet + ysf::DESTINATION_OFFSET;

    if (!loop->watchdog.isRunning()) {
        copyField(transmission.gatewayTag, gateway);
        copyOrPlaceholder(transmission.source, source);
        copyOrPlaceholder(transmission.destination, destination);
        logReceivedData(transmission, packet);
        return;
    }
    // A packet of another gateway during a transmission is relayed but not tracked.
    if (std::memcmp(transmission.gatewayTag.data(), gateway, ysf::CALLSIGN_LENGTH) != 0) {
        return;
    }
    bool filledIn = false;
    // Fills a gap once: if the first packet had a blank source, the first later one that names it
    // replaces the question marks and is logged again; after that the field no longer holds the
    // placeholder and stays as it is.
    if (!isBlank(source) && holdsPlaceholder(transmission.source)) {
        copyField(transmission.source, source);
        filledIn = true;
    }
    if (!isBlank(destination) && holdsPlaceholder(transmission.destination)) {
        copyField(transmission.destination, destination);
        filledIn = true;
    }
    if (filledIn) {
        logReceivedData(transmission, packet);
    }
}
