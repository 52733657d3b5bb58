/*
 * Keeps descriptors in an epoll set and turns its events into Ready entries. wait() returns a view
 * of the member `ready`, so a result holds only until the next wait() and one thread at a time may
 * wait.
 */
#include "platform/wait_set.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <thread>

namespace platform {

WaitSet::WaitSet() : fd(::epoll_create1(EPOLL_CLOEXEC)) {}

WaitSet::~WaitSet() {
    if (fd >= 0) {
        ::close(fd);
    }
}

bool WaitSet::watch(int descriptor, bool reading, bool writing) {
    epoll_event event{};
    // With neither interest the kernel still reports errors and hang-ups.
    event.events = (reading ? EPOLLIN : 0u) | (writing ? EPOLLOUT : 0u);
    event.data.fd = descriptor;
    if (fd < 0) {
        return false;
    }
    // Changing comes first and fails for a descriptor not yet in the set, which is then added.
    return ::epoll_ctl(fd, EPOLL_CTL_MOD, descriptor, &event) == 0 ||
           ::epoll_ctl(fd, EPOLL_CTL_ADD, descriptor, &event) == 0;
}

void WaitSet::remove(int descriptor) {
    if (fd >= 0) {
        ::epoll_ctl(fd, EPOLL_CTL_DEL, descriptor, nullptr);
    }
}

std::span<const WaitSet::Ready> WaitSet::wait(uint32_t timeoutMs) {
    // A negative timeout would wait without end, so larger values are capped.
    const int timeout = timeoutMs > INT_MAX ? INT_MAX : static_cast<int>(timeoutMs);
    if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
        return {};
    }
    std::array<epoll_event, MAX_READY> events{};
    const int count = ::epoll_wait(fd, events.data(), static_cast<int>(events.size()), timeout);
    if (count <= 0) {
        return {};
    }
    for (int i = 0; i < count; ++i) {
        const epoll_event& event = events[static_cast<std::size_t>(i)];
        // A hang-up counts as readable, so that the reader comes to find the end.
        ready[static_cast<std::size_t>(i)] = {event.data.fd, (event.events & EPOLLERR) != 0,
                                              (event.events & (EPOLLIN | EPOLLHUP)) != 0,
                                              (event.events & EPOLLOUT) != 0};
    }
    return {ready.data(), static_cast<std::size_t>(count)};
}

}  // namespace platform
