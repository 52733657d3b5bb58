/*
 * Gives CLOCK_MONOTONIC as one 64-bit count of nanoseconds, which fixes the frequency at a
 * billion.
 */
#include "platform/monotonic_counter.h"

#include <time.h>

namespace platform {

namespace {
constexpr int64_t NANOSECONDS_PER_SECOND = 1'000'000'000;
}

int64_t monotonicFrequency() {
    return NANOSECONDS_PER_SECOND;
}

int64_t monotonicCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // A reading of 2 s and 5 ns gives 2000000005.
    return static_cast<int64_t>(now.tv_sec) * NANOSECONDS_PER_SECOND + now.tv_nsec;
}

}  // namespace platform
