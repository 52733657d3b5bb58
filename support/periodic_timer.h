#pragma once

#include <cstdint>

#include "support/tick_timer.h"

// Work that comes round every period, on the loop's milliseconds: due(ms) advances the timer
// by a pass's milliseconds and, once the period has come round, starts it again and is true.
// It starts running; a stopped timer is never due. Time over the period in a long pass is not
// carried into the next period, as a TickTimer started again does not carry it.
class PeriodicTimer {
  public:
    explicit PeriodicTimer(uint32_t seconds, uint32_t milliseconds = 0);

    bool due(uint32_t ms);
    void stop() { timer.stop(); }
    // Milliseconds until it is due; TickTimer::NEVER while it is stopped.
    uint32_t msToNext() const { return timer.ticksToExpiry(); }

  private:
    TickTimer timer;
};
