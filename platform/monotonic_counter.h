#pragma once

#include <cstdint>

// A monotonic counter with a fixed frequency, the stand-in for the high-resolution
// performance counter. Readings only ever grow; they mean nothing across processes.
namespace platform {

// Counts per second of monotonicCount(); constant for the life of the process.
int64_t monotonicFrequency();

// The current reading of the counter.
int64_t monotonicCount();

}  // namespace platform
