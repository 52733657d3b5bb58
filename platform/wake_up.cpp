#include "platform/wake_up.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

WakeUp::WakeUp() : fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeUp::~WakeUp() {
    if (fd >= 0) {
        ::close(fd);
    }
}

void WakeUp::signal() {
    const uint64_t one = 1;
    // Only a counter at its limit refuses, and it is readable then anyway.
    [[maybe_unused]] const ssize_t written = fd >= 0 ? ::write(fd, &one, sizeof one) : 0;
}

void WakeUp::clear() {
    uint64_t count = 0;
    // Nothing to take when nothing was signalled.
    [[maybe_unused]] const ssize_t read = fd >= 0 ? ::read(fd, &count, sizeof count) : 0;
}

}  // namespace platform
