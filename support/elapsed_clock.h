#pragma once

#include <cstdint>

// Whole milliseconds since construction or the last restart, from the monotonic counter.
class ElapsedClock {
  public:
    ElapsedClock();

    void restart();
    // (now - start) * 1000 / frequency, truncated; the start is left as it was.
    int64_t elapsedMs() const;

  private:
    int64_t frequency;
    int64_t startCount;
};
