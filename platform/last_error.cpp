#include "platform/last_error.h"

#include <cerrno>

namespace platform {

unsigned long lastErrorCode() {
    return static_cast<unsigned long>(errno);
}

}  // namespace platform
