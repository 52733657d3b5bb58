#pragma once

#include <optional>

namespace platform {

// What /proc tells of another process: CPU time used so far, by the threads that run now and
// by its main thread alone (from schedstat to the nanosecond, or else user and system time in
// clock ticks), and the peak of its resident memory.
struct ProcessStats {
    double cpuSeconds = 0;
    double mainThreadCpuSeconds = 0;
    long peakRssKb = 0;
};

// None when the process does not exist or /proc cannot be read.
std::optional<ProcessStats> readProcessStats(int pid);

}  // namespace platform
