#pragma once

#include <sys/types.h>

#include <optional>

// What /proc tells of another process: CPU time used so far (user and system), by all its
// threads and by its main thread alone, and the peak of its resident memory.
struct ProcessStats {
    double cpuSeconds = 0;
    double mainThreadCpuSeconds = 0;
    long peakRssKb = 0;
};

// None when the process does not exist or /proc cannot be read.
std::optional<ProcessStats> readProcessStats(pid_t pid);
