#pragma once

#include <cstdint>
#include <optional>

namespace platform {

// What the host the process runs on says of itself, from /proc: its load averages over 1, 5
// and 15 minutes, its memory and what of it is available, and how long since it booted.
struct HostFigures {
    double load1 = 0;
    double load5 = 0;
    double load15 = 0;
    uint64_t memoryBytes = 0;
    uint64_t availableBytes = 0;
    double uptimeSeconds = 0;
};

// None when /proc cannot be read.
std::optional<HostFigures> readHostFigures();

}  // namespace platform
