#include "support/tick_timer.h"

TickTimer::TickTimer(uint32_t ticksPerSecond_, uint32_t seconds, uint32_t milliseconds)
    : ticksPerSecond(ticksPerSecond_),
      timeout(seconds * ticksPerSecond_ + milliseconds * ticksPerSecond_ / 1000 + 1) {}

void TickTimer::start() {
    if (timeout > 0) {
        count = 1;
    }
}

void TickTimer::stop() {
    count = 0;
}

void TickTimer::advance(uint32_t ticks) {
    if (count != 0 && timeout > 0) {
        count += ticks;
    }
}

uint32_t TickTimer::ticksToExpiry() const {
    if (!isRunning() || timeout == 0) {
        return NEVER;
    }
    return count >= timeout ? 0 : timeout - count;
}

uint32_t TickTimer::elapsedSeconds() const {
    return count == 0 ? 0 : (count - 1) / ticksPerSecond;
}

uint32_t TickTimer::timeoutSeconds() const {
    return timeout == 0 ? 0 : (timeout - 1) / ticksPerSecond;
}
