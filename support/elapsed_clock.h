#pragma once

#include <cstdint>

// Milliseconds from the monotonic counter for the main loop. takeMs() hands out the whole
// milliseconds since the point counted last and moves that point by exactly what it handed
// out, so the fractions of short passes carry over and the sum of every result stays within
// a millisecond of the time that really passed, whatever the rate of passes.
class ElapsedClock {
  public:
    using Counter = int64_t (*)();

    // Reads the counter's frequency and takes the counter's reading now as the origin.
    ElapsedClock();
    // The same with another counter (tests choose the readings); `frequency` counts a second.
    ElapsedClock(Counter counter, int64_t frequency);

    // Makes now the origin again, with nothing counted yet.
    void restart();
    // Whole milliseconds since the origin or the last restart, truncated; changes nothing.
    int64_t elapsedMs() const;
    // The whole milliseconds not yet handed out, at most UINT32_MAX in one call.
    uint32_t takeMs();

  private:
    Counter counter;
    int64_t frequency;
    int64_t startCount;
    int64_t countedMs = 0;
};
