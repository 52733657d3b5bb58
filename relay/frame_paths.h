#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "network/source_key.h"

// The senders that bring the same transmissions by other paths. Two rooms that link to each
// other get each frame twice, down their own link and from the other room's link, which is a
// station here; the copy that comes second is dropped as a repeat, and the two paths take
// turns at coming first. Each pair of a frame and its repeat, where one of the two senders is
// a link's far side, says that the two senders are paths of one source; the floor and the
// tracker then know each path by the first sender of its group (sourceOf), so that the
// transmission holds the floor whatever path its next frame takes. A pair is forgotten
// FORGET_MS after it was last seen; at most MOST senders are kept.
class FramePaths {
  public:
    static constexpr uint64_t FORGET_MS = 10'000;
    static constexpr std::size_t MOST = 64;

    // `copy` brought the frame that `first` had brought before.
    void sameFrame(const SourceKey& first, const SourceKey& copy, uint64_t nowMs);
    // The sender that stands for `sender`'s group: itself when it has none.
    const SourceKey& sourceOf(const SourceKey& sender, uint64_t nowMs) const;
    // Forgets the pairs not seen for FORGET_MS.
    void prune(uint64_t nowMs);

  private:
    struct Path {
        SourceKey source;
        uint64_t seenMs = 0;
    };
    std::unordered_map<SourceKey, Path, SourceKeyHash> paths;
};
