#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <unordered_map>

// The data frames seen in the last WINDOW_MS, by a hash of their bytes, so that a frame that
// comes round again through a loop of links elsewhere in the network is known. A frame's
// bytes carry its number within the transmission, so the same bytes within a second are the
// same frame. At most MOST frames are held; the oldest go first.
class FrameHistory {
  public:
    // Whether `frame` was seen within WINDOW_MS before `nowMs`; notes it as seen now.
    bool seenBefore(std::span<const uint8_t> frame, uint64_t nowMs);

    static constexpr uint64_t WINDOW_MS = 1000;
    static constexpr std::size_t MOST = 4096;

  private:
    std::unordered_map<std::size_t, uint64_t> lastSeenMs;
    std::deque<std::pair<uint64_t, std::size_t>> byTime;
};
