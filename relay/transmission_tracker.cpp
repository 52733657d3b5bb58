#include "relay/transmission_tracker.h"

#include <algorithm>
#include <cstring>

#include "network/packets.h"
#include "support/log.h"

namespace {

constexpr char PLACEHOLDER[] = "??????????";

bool isBlank(const uint8_t* field) {
    return std::all_of(field, field + ysf::CALLSIGN_LENGTH,
                       [](uint8_t byte) { return byte == ' '; });
}

bool holdsPlaceholder(const char* field) {
    return std::memcmp(field, PLACEHOLDER, ysf::CALLSIGN_LENGTH) == 0;
}

// Writes 10 bytes and leaves the eleventh, the terminator, as it was.
void copyField(char* field, const uint8_t* from) {
    std::memcpy(field, from, ysf::CALLSIGN_LENGTH);
}

// Takes the packet's field, or the placeholder when that field is blank.
void copyOrPlaceholder(char* field, const uint8_t* from) {
    if (isBlank(from)) {
        std::memcpy(field, PLACEHOLDER, ysf::CALLSIGN_LENGTH);
    } else {
        copyField(field, from);
    }
}

}  // namespace

TransmissionTracker::Change TransmissionTracker::track(
    std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet, const SourceKey& sender,
    uint64_t nowMs) {
    Change change = Change::None;
    if (!watchdog.isRunning()) {
        talker = sender;
        startMs = nowMs;
        start(packet);
        change = Change::Started;
    } else if (std::memcmp(gatewayTag.data(), packet.data() + ysf::GATEWAY_OFFSET,
                           ysf::CALLSIGN_LENGTH) == 0 &&
               fillIn(packet)) {
        change = Change::FilledIn;
    }
    // A packet of another gateway during a transmission is relayed but not tracked; it still
    // keeps the transmission alive.
    watchdog.start();
    lastMs = nowMs;
    return change;
}

bool TransmissionTracker::endIfLast(std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet) {
    if ((packet[ysf::CONTROL_OFFSET] & ysf::END_OF_TRANSMISSION_BIT) == 0) {
        return false;
    }
    logEnd("Received end of transmission");
    // With the watchdog stopped, the next packet makes track() start a new transmission.
    watchdog.stop();
    return true;
}

bool TransmissionTracker::advance(uint32_t ms) {
    watchdog.advance(ms);
    if (!watchdog.expired()) {
        return false;
    }
    logEnd("Network watchdog has expired");
    watchdog.stop();
    return true;
}

// A failed decode adds to the count and leaves the values of the last good FICH standing. It has
// to come after track(), because start() clears fich_ and would wipe what the first packet said.
void TransmissionTracker::noteFich(const std::optional<Fich>& fich) {
    if (!fich) {
        ++fich_.failed;
        return;
    }
    fich_.decoded = true;
    fich_.dataType = fich->dataType;
    fich_.callMode = fich->callMode;
    fich_.narrow = fich->narrow;
}

void TransmissionTracker::start(std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet) {
    fich_ = {};
    radio_.clear();
    quality_.clear();
    copyField(gatewayTag.data(), packet.data() + ysf::GATEWAY_OFFSET);
    copyOrPlaceholder(sourceField.data(), packet.data() + ysf::SOURCE_OFFSET);
    copyOrPlaceholder(destinationField.data(), packet.data() + ysf::DESTINATION_OFFSET);
    logReceivedData();
}

bool TransmissionTracker::fillIn(std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet) {
    const uint8_t* const packetSource = packet.data() + ysf::SOURCE_OFFSET;
    const uint8_t* const packetDestination = packet.data() + ysf::DESTINATION_OFFSET;
    bool filledIn = false;
    if (!isBlank(packetSource) && holdsPlaceholder(sourceField.data())) {
        copyField(sourceField.data(), packetSource);
        filledIn = true;
    }
    if (!isBlank(packetDestination) && holdsPlaceholder(destinationField.data())) {
        copyField(destinationField.data(), packetDestination);
        filledIn = true;
    }
    if (filledIn) {
        logReceivedData();
    }
    return filledIn;
}

void TransmissionTracker::logReceivedData() const {
    // The gateway of a logged packet always equals the one that started the transmission.
    logWrite(level(), "Received data from %10.10s to %10.10s at %10.10s%s",
             ysf::printableCallsign(sourceField.data()).c_str(),
             ysf::printableCallsign(destinationField.data()).c_str(),
             ysf::printableCallsign(gatewayTag.data()).c_str(), roomSuffix.c_str());
}

void TransmissionTracker::logEnd(const char* what) const {
    logWrite(level(), "%s%s", what, roomSuffix.c_str());
}

void TransmissionTracker::logAs(const std::string& roomLabel) {
    roomSuffix = roomLabel.empty() ? "" : " in " + roomLabel;
}
