#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

#include "status/status_snapshot.h"

// Which positions heard from radios go to APRS-IS, and in what form: at most one a radio
// callsign each `intervalSeconds` (never less than a minute), as a TNC2 line from the radio's
// callsign through this reflector's `gate` callsign (`G4RAD>APRS,TCPIP*,qAS,GATE:!4359.20N/
// 01030.55E[COMMENT`), with the latitude digits the radio left out for ambiguity written as
// spaces in both coordinates, as APRS writes ambiguity. A callsign that is no valid APRS source
// (one to six letters and digits, an SSID of 1 to 15 after a hyphen) gives nothing. At most
// CALLSIGNS_KEPT callsigns are remembered, the oldest forgotten first.
class PositionReports {
  public:
    static constexpr std::size_t CALLSIGNS_KEPT = 4096;
    static constexpr uint32_t LEAST_INTERVAL_SECONDS = 60;

    PositionReports(std::string gate, std::string comment, uint32_t intervalSeconds);

    // The line for `position`, heard from the radio `callsign` (as keyed, trimmed) at `nowMs`
    // (the loop's clock); none when it is not due or not valid.
    std::optional<std::string> lineFor(const std::string& callsign,
                                       const OverRadio::Position& position, uint64_t nowMs);

  private:
    std::string gate;
    std::string comment;
    uint64_t intervalMs;
    std::unordered_map<std::string, uint64_t> lastSentMs;
    // The callsigns in the order they were first sent, for forgetting the oldest.
    std::deque<std::string> order;
};

// True for an APRS source callsign as PositionReports takes it.
bool isAprsSource(const std::string& callsign);
