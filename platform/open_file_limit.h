#pragma once

#include <cstdint>

namespace platform {

// Raises this process's limit of open files towards `wanted`, as far as its hard limit lets
// it (a service's default soft limit is 1024); returns the limit in force afterwards.
uint64_t raiseOpenFileLimit(uint64_t wanted);

}  // namespace platform
