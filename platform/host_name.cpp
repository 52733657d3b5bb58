/*
 * Asks gethostname for the name and cuts it at the first dot.
 */
#include "platform/host_name.h"

#include <unistd.h>

#include <array>

namespace platform {

std::string hostName() {
    std::array<char, 256> name{};
    // The last byte is held back, so the zeroed array stays terminated even for a truncated name.
    if (gethostname(name.data(), name.size() - 1) != 0) {
        return "";
    }
    const std::string full(name.data());
    return full.substr(0, full.find('.'));
}

}  // namespace platform
