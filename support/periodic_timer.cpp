/*
 * Runs a TickTimer at 1000 ticks a second, so that one tick is one millisecond.
 */
#include "support/periodic_timer.h"

PeriodicTimer::PeriodicTimer(uint32_t seconds, uint32_t milliseconds)
    : timer(1000, seconds, milliseconds) {
    timer.start();
}

bool PeriodicTimer::due(uint32_t ms) {
    timer.advance(ms);
    if (!timer.expired()) {
        return false;
    }
    timer.start();
    return true;
}
