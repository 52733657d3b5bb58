#pragma once

#include <cstdint>

namespace platform {

// A moment of the UTC calendar, to the millisecond. Month counts from 1, day of month from 1.
struct UtcTime {
    uint32_t year = 0;
    uint32_t month = 0;
    uint32_t day = 0;
    uint32_t hour = 0;
    uint32_t minute = 0;
    uint32_t second = 0;
    uint32_t millisecond = 0;
};

// The wall-clock time now, broken down in UTC. Local time zones play no part.
UtcTime currentUtcTime();

// The wall-clock time now, in milliseconds since 1970 (UTC).
int64_t utcNowMs();

}  // namespace platform
