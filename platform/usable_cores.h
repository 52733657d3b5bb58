#pragma once

#include <optional>
#include <string>

namespace platform {

// The cores this process may keep busy: those of the calling thread's affinity mask, fewer when
// the CPU quota of its cgroup or of one above it (cgroup v2's cpu.max) allows less; at least 1.
unsigned usableCores();

// The whole cores a cgroup's cpu.max allows ("QUOTA PERIOD" in microseconds, rounded up); none
// for "max" or a text that is no such quota.
std::optional<unsigned> coresOfQuota(const std::string& cpuMax);

}  // namespace platform
