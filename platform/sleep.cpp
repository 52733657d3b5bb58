/*
 * Sleeps with nanosleep(), which writes the time left into `remaining`, so a signal does not start
 * the sleep afresh.
 */
#include "platform/sleep.h"

#include <time.h>

#include <cerrno>

namespace platform {

void sleepMs(uint32_t milliseconds) {
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1'000'000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

}  // namespace platform
