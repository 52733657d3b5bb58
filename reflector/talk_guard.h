#pragma once

#include <cstdint>

#include "reflector/linked_station.h"

// The talk time-out: a station whose run of frames (frames less than 1.5 s apart, up to one
// with the end bit) lasts longer than `TalkTimeout` seconds is cut off, and its frames are
// dropped until it has been silent for `BlockTime` seconds; every frame during the block
// starts that wait again, so a stuck transmitter stays cut off. A time-out of 0 turns it off.
class TalkGuard {
  public:
    TalkGuard(uint32_t talkTimeoutSeconds, uint32_t blockTimeSeconds)
        : talkTimeoutMs(uint64_t{talkTimeoutSeconds} * 1000),
          blockTimeMs(uint64_t{blockTimeSeconds} * 1000) {}

    // False when the frame is to be dropped; logs the cut at Warning.
    bool admit(const LinkedStation& station, bool endOfTransmission, uint64_t nowMs);

    uint64_t cuts() const { return cuts_; }
    uint64_t framesDropped() const { return framesDropped_; }

  private:
    uint64_t talkTimeoutMs;
    uint64_t blockTimeMs;
    uint64_t cuts_ = 0;
    uint64_t framesDropped_ = 0;
};
