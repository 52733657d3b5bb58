#include "platform/ready_set.h"

#include <sys/epoll.h>
#include <unistd.h>

namespace platform {

ReadySet::ReadySet() : fd(::epoll_create1(EPOLL_CLOEXEC)) {}

ReadySet::~ReadySet() {
    if (fd >= 0) {
        ::close(fd);
    }
}

bool ReadySet::add(int descriptor, uint32_t id) {
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.u32 = id;
    return fd >= 0 && ::epoll_ctl(fd, EPOLL_CTL_ADD, descriptor, &interest) == 0;
}

std::span<const uint32_t> ReadySet::wait(int timeoutMs) {
    std::array<epoll_event, MOST_READY> events{};
    const int count = fd < 0 ? 0 : ::epoll_wait(fd, events.data(), MOST_READY, timeoutMs);
    for (int i = 0; i < count; ++i) {
        ready[static_cast<std::size_t>(i)] = events[static_cast<std::size_t>(i)].data.u32;
    }
    return std::span(ready).first(count < 0 ? 0 : static_cast<std::size_t>(count));
}

}  // namespace platform
