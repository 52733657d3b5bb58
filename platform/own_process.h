#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// What the kernel tells of this process, for the standard process metrics.
struct OwnProcess {
    double cpuSeconds = 0;        // user and system
    double startTimeSeconds = 0;  // since 1970
    uint64_t residentBytes = 0;
    uint64_t virtualBytes = 0;
    uint64_t openDescriptors = 0;
    uint64_t maxDescriptors = 0;
};

// None when /proc cannot be read.
std::optional<OwnProcess> readOwnProcess();

}  // namespace platform
