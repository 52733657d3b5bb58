#pragma once

#include <cstdint>

// The wall clock as the loop reads it: the UTC milliseconds at a loop time (the sum of the
// passes' milliseconds). It starts from the UTC time of loop time 0 and follows the wall clock
// from the last time it was told what that reads (wallClockIs), so a clock set late at boot is
// followed from then on, and loop time itself never jumps.
class LoopUtcClock {
  public:
    explicit LoopUtcClock(int64_t utcAtLoopZeroMs) : offsetMs(utcAtLoopZeroMs) {}

    int64_t utcMs(uint64_t loopMs) const { return offsetMs + static_cast<int64_t>(loopMs); }
    // The wall clock reads `utcMs` at loop time `loopMs`.
    void wallClockIs(int64_t utcMs, uint64_t loopMs) {
        offsetMs = utcMs - static_cast<int64_t>(loopMs);
    }

  private:
    int64_t offsetMs;
};
