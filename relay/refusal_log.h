#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "network/source_key.h"
#include "support/minute_tally.h"

// Which refusals to log, so that a refused host, or a spoofer with sources without number,
// cannot fill the log. A refusal is logged in full when its source (its key) was not
// named in the last 10 minutes and fewer than FULL_PER_MINUTE refusals were logged in full this
// minute; every other one from a source not named lately is counted under its kind ("polls"
// or "frames") and its reason, and at the end of the minute one line per reason sums them up
// at Warning: "Refused N polls from M sources: REASON". Sources not seen for 10 minutes are
// forgotten, and past SOURCES_TRACKED sources new ones are counted, not named.
class RefusalLog {
  public:
    static constexpr uint64_t PERIOD_MS = 600'000;
    static constexpr uint64_t SUMMARY_MS = 60'000;
    static constexpr uint32_t FULL_PER_MINUTE = 10;
    static constexpr std::size_t SOURCES_TRACKED = 100'000;

    // True when the refusal is to be logged in full; otherwise it is counted for the summary.
    bool shouldLog(const SourceKey& source, const char* kind, const std::string& reason,
                   uint64_t nowMs);
    // Writes the summaries of a minute that is over and forgets old sources; the loop calls it
    // every few seconds, so a summary comes at most a few seconds after its minute.
    void prune(uint64_t nowMs);

  private:
    // Once a minute has passed since the last one began: writes its summaries and begins
    // another.
    void startMinuteIfDue(uint64_t nowMs);

    std::unordered_map<SourceKey, uint64_t, SourceKeyHash> lastLoggedMs;
    uint64_t minuteStartMs = 0;
    // Under "KIND" and ": REASON".
    MinuteTally tally{FULL_PER_MINUTE, SOURCES_TRACKED};
};
