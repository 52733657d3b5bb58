#include "relay/position_gate.h"

#include "network/packets.h"
#include "network/protocol.h"
#include "support/log.h"

void PositionGate::overEnded(const TransmissionTracker& tracker, const AccessPolicy& policy,
                             const LoopUtcClock& clock, uint64_t nowMs) {
    if (client == nullptr) {
        return;
    }
    const auto radio = tracker.radio().said(clock);
    if (!radio || !radio->source || !radio->position) {
        return;
    }
    const std::string field = ysf::fixedWidth(*radio->source, ysf::CALLSIGN_LENGTH);
    if (policy.refuseData(nullptr, field.c_str())) {
        return;
    }
    if (const auto line = reports.lineFor(*radio->source, *radio->position, nowMs)) {
        client->offer(*line);
    }
}

void PositionGate::sayConnection() {
    if (client == nullptr || client->connected() == saidConnected) {
        return;
    }
    saidConnected = !saidConnected;
    if (saidConnected) {
        logWrite(LOG_INFO, "APRS-IS: connected to %s", client->server().c_str());
    } else {
        logWrite(LOG_WARNING, "APRS-IS: the connection to %s was lost; connecting again",
                 client->server().c_str());
    }
}
