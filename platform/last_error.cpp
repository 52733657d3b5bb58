/*
 * Reads errno as an unsigned number and picks out the codes for an unreachable destination.
 */
#include "platform/last_error.h"

#include <cerrno>

namespace platform {

unsigned long lastErrorCode() {
    // Call this before anything else that may overwrite errno.
    return static_cast<unsigned long>(errno);
}

bool isDeferredNetworkError(int code) {
    return code == ECONNREFUSED || code == EHOSTUNREACH || code == ENETUNREACH || code == EHOSTDOWN;
}

}  // namespace platform
