#pragma once

#include <cstdint>

namespace platform {

// Suspends the calling thread for at least `milliseconds`; an interrupted sleep is resumed.
void sleepMs(uint32_t milliseconds);

}  // namespace platform
