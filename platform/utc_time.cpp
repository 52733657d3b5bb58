/*
 * Reads the real-time clock, as calendar fields or as one count. That clock can be set back, so
 * differences between readings are no sure measure of elapsed time.
 */
#include "platform/utc_time.h"

#include <time.h>

namespace platform {

UtcTime currentUtcTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    gmtime_r(&now.tv_sec, &parts);
    // tm counts years from 1900 and months from 0.
    return UtcTime{
        static_cast<uint32_t>(parts.tm_year + 1900),   static_cast<uint32_t>(parts.tm_mon + 1),
        static_cast<uint32_t>(parts.tm_mday),          static_cast<uint32_t>(parts.tm_hour),
        static_cast<uint32_t>(parts.tm_min),           static_cast<uint32_t>(parts.tm_sec),
        static_cast<uint32_t>(now.tv_nsec / 1'000'000)};
}

int64_t utcNowMs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

}  // namespace platform
