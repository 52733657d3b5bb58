#pragma once

#include <string>

namespace platform {

// This host's name as the kernel knows it, up to its first dot; empty when it cannot be read.
std::string hostName();

}  // namespace platform
