#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "network/endpoint.h"

// The talk time-out: a source (address and port) whose run of frames (frames less than 1.5 s
// apart, up to one with the end bit) lasts longer than `TalkTimeout` seconds is cut off. Then
// its frames, and frames that carry the radio callsign of the frame that was cut (its bare
// callsign: suffixes and padding do not matter), through any gateway, are dropped until that
// source or callsign has been silent for `BlockTime` seconds; every frame during the block
// starts that wait again, so a stuck transmitter stays cut off. The blocks belong to the
// guard, not to the station record: unlinking and linking again lifts none. A time-out of 0
// turns it off.
class TalkGuard {
  public:
    TalkGuard(uint32_t talkTimeoutSeconds, uint32_t blockTimeSeconds)
        : talkTimeoutMs(uint64_t{talkTimeoutSeconds} * 1000),
          blockTimeMs(uint64_t{blockTimeSeconds} * 1000) {}

    // False when the frame from `source`, a station that polled as `stationCallsign` and whose
    // radio callsign field (10 bytes) is `sourceField`, is to be dropped; logs a cut at Warning.
    bool admit(const Endpoint& source, const char* stationCallsign, const char* sourceField,
               bool endOfTransmission, uint64_t nowMs);
    // Forgets the runs and blocks that are over; the loop calls it every few seconds.
    void prune(uint64_t nowMs);

    uint64_t cuts() const { return cuts_; }

  private:
    // A source's current run of frames: when it began, its last frame, whether that one ended it.
    struct Run {
        uint64_t sinceMs = 0;
        uint64_t lastDataMs = 0;
        bool lastEnded = false;
    };
    // Whether a block in `blocks` holds `key` at `nowMs`; if so, it starts again from now.
    template <typename Blocks, typename Key>
    bool holds(Blocks& blocks, const Key& key, uint64_t nowMs) const;

    uint64_t talkTimeoutMs;
    uint64_t blockTimeMs;
    uint64_t cuts_ = 0;
    std::unordered_map<Endpoint, Run, EndpointHash> runs;
    // Until when each blocked source, and each blocked radio callsign field, is dropped.
    std::unordered_map<Endpoint, uint64_t, EndpointHash> blockedSources;
    std::unordered_map<std::string, uint64_t> blockedCallsigns;
};
