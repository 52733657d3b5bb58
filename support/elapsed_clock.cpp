#include "support/elapsed_clock.h"

#include <algorithm>

#include "platform/monotonic_counter.h"

namespace {

constexpr int64_t MS_PER_SECOND = 1000;

// counts * 1000 / frequency without forming the product of the whole difference, which would
// overflow after about 107 days at a nanosecond counter.
int64_t countsToMs(int64_t counts, int64_t frequency) {
    return counts / frequency * MS_PER_SECOND + counts % frequency * MS_PER_SECOND / frequency;
}

}  // namespace

ElapsedClock::ElapsedClock()
    : ElapsedClock(platform::monotonicCount, platform::monotonicFrequency()) {}

ElapsedClock::ElapsedClock(Counter counter_, int64_t frequency_)
    : counter(counter_), frequency(frequency_), startCount(counter_()) {}

void ElapsedClock::restart() {
    startCount = counter();
    countedMs = 0;
}

int64_t ElapsedClock::elapsedMs() const {
    return countsToMs(counter() - startCount, frequency);
}

uint32_t ElapsedClock::takeMs() {
    const int64_t pending = elapsedMs() - countedMs;
    const int64_t taken = std::clamp<int64_t>(pending, 0, UINT32_MAX);
    countedMs += taken;
    return static_cast<uint32_t>(taken);
}
