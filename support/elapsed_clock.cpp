#include "support/elapsed_clock.h"

#include "platform/monotonic_counter.h"

ElapsedClock::ElapsedClock()
    : frequency(platform::monotonicFrequency()), startCount(platform::monotonicCount()) {}

void ElapsedClock::restart() {
    startCount = platform::monotonicCount();
}

int64_t ElapsedClock::elapsedMs() const {
    return (platform::monotonicCount() - startCount) * 1000 / frequency;
}
