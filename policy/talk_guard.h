#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "network/source_key.h"

// The talk time-out: a source (address and port) that talks for longer than `TalkTimeout`
// seconds is cut off. Its talk time is the time between its relayed frames, each gap of at
// most a watchdog period (1.5 s) counted, so frames held back count nothing; it runs on across
// frames with the end bit while the radio callsign stays the same, and starts again after
// RESTART_AFTER_MS in which the source sent no frame at all, or with a frame of another radio
// callsign (the next speaker on a busy repeater). Once cut, its frames, and frames that carry the
// radio callsign of the frame that was cut (its bare callsign: suffixes and padding do not matter),
// through any gateway, are dropped until that source or callsign has been silent for `BlockTime`
// seconds; every frame during the block starts that wait again, so a stuck transmitter stays cut
// off. The blocks belong to the guard, not to the station record: unlinking and linking again lifts
// none. A time-out of 0 turns it off.
class TalkGuard {
  public:
    static constexpr uint64_t RESTART_AFTER_MS = 2000;

    TalkGuard(uint32_t talkTimeoutSeconds, uint32_t blockTimeSeconds)
        : talkTimeoutMs(uint64_t{talkTimeoutSeconds} * 1000),
          blockTimeMs(uint64_t{blockTimeSeconds} * 1000) {}

    // Every frame from `source`, whose bare radio callsign (normalisedCallsign; empty: none) is
    // `callsign`, first: false when a block drops it. Notes that the source sent a frame.
    bool admit(const SourceKey& source, const std::string& callsign, uint64_t nowMs);
    // A frame admitted and about to be relayed: counts its talk time; false when that cuts the
    // source off (then the frame is dropped, and the caller says so).
    bool countTalk(const SourceKey& source, const std::string& callsign, uint64_t nowMs);
    // Forgets the runs and blocks that are over; the loop calls it every few seconds.
    void prune(uint64_t nowMs);

    uint64_t cuts() const { return cuts_; }

  private:
    // A source's talk since it last was silent for RESTART_AFTER_MS.
    struct Run {
        std::string callsign;  // bare
        uint64_t talkMs = 0;
        uint64_t lastFrameMs = 0;
        uint64_t lastRelayedMs = 0;
        bool relayedAny = false;
    };
    // Whether a block in `blocks` holds `key` at `nowMs`; if so, it starts again from now.
    template <typename Blocks, typename Key>
    bool holds(Blocks& blocks, const Key& key, uint64_t nowMs) const;

    uint64_t talkTimeoutMs;
    uint64_t blockTimeMs;
    uint64_t cuts_ = 0;
    std::unordered_map<SourceKey, Run, SourceKeyHash> runs;
    // Until when each blocked source, and each blocked radio callsign field, is dropped.
    std::unordered_map<SourceKey, uint64_t, SourceKeyHash> blockedSources;
    std::unordered_map<std::string, uint64_t> blockedCallsigns;
};
