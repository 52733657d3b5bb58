#pragma once

#include <cstdint>
#include <string>

#include "federation/aprs_client.h"
#include "policy/access_policy.h"
#include "relay/position_reports.h"
#include "relay/transmission_tracker.h"
#include "support/loop_utc_clock.h"

// [APRS]: where positions heard from radios go, and whether they go at all.
struct AprsSettings {
    // HOST:PORT of an APRS-IS server; empty: no positions go anywhere.
    std::string server;
    // This reflector's callsign on APRS-IS, and the passcode that lets it send.
    std::string callsign;
    std::string passcode;
    // Written after each position.
    std::string comment = "via Tarnwell";
    // The least time between two positions of one radio callsign; less than 60 counts as 60.
    uint32_t intervalSeconds = 600;

    bool operator==(const AprsSettings&) const = default;
};

// Hands the position of each over that ended, as PositionReports forms and times it, to the
// APRS-IS client, unless the block list names the radio's callsign; and says at Info and Warning
// when the client's connection comes and goes. Without a client it does nothing.
class PositionGate {
  public:
    PositionGate(const AprsSettings& settings, AprsClient* client_)
        : client(client_), reports(settings.callsign, settings.comment, settings.intervalSeconds) {}

    // An over that ended in `tracker`, at `nowMs`; its radio's position, if it gave one, goes
    // when due.
    void overEnded(const TransmissionTracker& tracker, const AccessPolicy& policy,
                   const LoopUtcClock& clock, uint64_t nowMs);
    // Says a change of the connection since the last call; the loop calls it every few seconds.
    void sayConnection();

  private:
    AprsClient* client;
    PositionReports reports;
    bool saidConnected = false;
};
