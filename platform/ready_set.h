#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

// Many descriptors that one thread reads as they become ready (an epoll set), each known by
// the number it was added with, so that a caller with thousands of sockets finds the one ready
// without a search. Construction never fails; a set that could not be made takes nothing.
class ReadySet {
  public:
    static constexpr std::size_t MOST_READY = 1024;

    ReadySet();
    ~ReadySet();
    ReadySet(const ReadySet&) = delete;
    ReadySet& operator=(const ReadySet&) = delete;

    // Watches `descriptor` for reading, known as `id`; false when the set cannot take it.
    bool add(int descriptor, uint32_t id);
    // Waits up to `timeoutMs` for readable descriptors; the ids of those ready (at most
    // MOST_READY), none on timeout or failure.
    std::span<const uint32_t> wait(int timeoutMs);

  private:
    int fd = -1;
    std::array<uint32_t, MOST_READY> ready{};
};

}  // namespace platform
