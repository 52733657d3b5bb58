#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <unordered_map>

#include "network/source_key.h"

// The data frames seen in the last WINDOW_MS, by a hash of their bytes and who sent them, so
// that a frame that comes round again through a loop of links elsewhere in the network is
// known: the same bytes within a second from another sender. The same bytes again from the
// same sender are that sender's own frames (a gateway that sends silence without numbering its
// frames, say), never a loop. At most MOST frames are held; the oldest go first.
class FrameHistory {
  public:
    // Whether `frame` came from a sender other than `sender` within WINDOW_MS before `nowMs`;
    // otherwise notes it as seen now from `sender`.
    bool cameRoundAgain(std::span<const uint8_t> frame, const SourceKey& sender, uint64_t nowMs) {
        return firstSender(frame, sender, nowMs).has_value();
    }
    // The same, with the sender it came from first.
    std::optional<SourceKey> firstSender(std::span<const uint8_t> frame, const SourceKey& sender,
                                         uint64_t nowMs);

    static constexpr uint64_t WINDOW_MS = 1000;
    static constexpr std::size_t MOST = 4096;

  private:
    struct Seen {
        uint64_t ms = 0;
        SourceKey sender;
    };
    std::unordered_map<std::size_t, Seen> lastSeen;
    std::deque<std::pair<uint64_t, std::size_t>> byTime;
};
