#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// Descriptors that one thread waits on together (an epoll set): the loop sleeps until the
// first of them is ready or its next deadline comes. Construction never fails; a set that
// could not be made, or a descriptor it could not take, only sleeps out its time.
class WaitSet {
  public:
    WaitSet();
    ~WaitSet();
    WaitSet(const WaitSet&) = delete;
    WaitSet& operator=(const WaitSet&) = delete;

    // Watches `descriptor` for reading; false when the set cannot take it.
    bool add(int descriptor) { return watch(descriptor, true, false); }
    // Watches `descriptor` for reading, writing, both, or only for its errors; a descriptor
    // watched already keeps its place with the new interest. Safe from any thread, also while
    // another waits.
    bool watch(int descriptor, bool reading, bool writing);
    // Stops watching `descriptor`; nothing happens for one not watched (or closed meanwhile,
    // which the set forgets by itself).
    void remove(int descriptor);

    // A descriptor that is ready: it can be read or written, or (for a socket) it has an error
    // to take.
    struct Ready {
        int descriptor = -1;
        bool failed = false;
        bool readable = false;
        bool writable = false;
    };
    // Waits up to `timeoutMs` for a descriptor to be ready; the ready ones, none on timeout.
    std::span<const Ready> wait(uint32_t timeoutMs);

  private:
    static constexpr std::size_t MAX_READY = 8;
    int fd = -1;
    std::array<Ready, MAX_READY> ready{};
};

}  // namespace platform
