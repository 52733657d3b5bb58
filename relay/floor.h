#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>

#include "network/endpoint.h"

// Who may talk while `SingleTalker` is on. A source's frame takes a free floor, and the source
// holds it while its frames come less than SILENCE_MS apart; meanwhile the frames of every
// other source are held back. The floor is free again after SILENCE_MS without a frame of the
// holder, or at once after its frame with the end bit; and when another source was held back
// in the HANDOVER_MS before that end frame, the holder may not take the floor again for
// HANDOVER_MS unless another source took it first. A source that took the floor for less than
// SHORT_TAKE_MS `shortTakesPerMinute` times in the last minute and comes to take it once more
// is held back instead, for `blockTimeSeconds` (either 0: no such block). A take lasts from the
// frame that took the floor to the holder's last frame before another source took it, its end
// frame, or a watchdog period of silence; a holder that comes back within that period, before
// anyone else took the floor, goes on with its take.
class Floor {
  public:
    static constexpr uint64_t SILENCE_MS = 300;
    static constexpr uint64_t HANDOVER_MS = 2000;
    static constexpr uint64_t SHORT_TAKE_MS = 1000;

    enum class Verdict {
        Relay,
        HoldBack,  // another source holds the floor, or this one must let another go first
        Blocked,   // held back by a block for short takes that began earlier
        BlockNow,  // held back: this frame began such a block
    };

    Floor(uint32_t shortTakesPerMinute_, uint32_t blockTimeSeconds)
        : shortTakesPerMinute(shortTakesPerMinute_),
          blockTimeMs(uint64_t{blockTimeSeconds} * 1000) {}

    // What becomes of a frame from `sender` at `nowMs`, which carries the end bit when
    // `endOfTransmission`.
    Verdict admit(const Endpoint& sender, bool endOfTransmission, uint64_t nowMs);
    // Forgets short takes older than a minute and blocks that are over.
    void prune(uint64_t nowMs);

  private:
    // Ends the holder's take; `byEndFrame` when its frame with the end bit ended it.
    void endTake(uint64_t nowMs, bool byEndFrame);
    // Whether `sender`'s short takes of the last minute, this one to come included, are too many.
    bool tooManyShortTakes(const Endpoint& sender, uint64_t nowMs);

    uint32_t shortTakesPerMinute;
    uint64_t blockTimeMs;

    bool held = false;
    Endpoint holder;
    uint64_t takenMs = 0;
    uint64_t holderLastMs = 0;

    bool anyHeldBack = false;
    Endpoint lastHeldBack;
    uint64_t lastHeldBackMs = 0;

    bool barring = false;
    Endpoint barred;
    uint64_t barredUntilMs = 0;

    // When each source's short takes of the last minute ended, and until when a source is
    // held back for them.
    std::unordered_map<Endpoint, std::deque<uint64_t>, EndpointHash> shortTakes;
    std::unordered_map<Endpoint, uint64_t, EndpointHash> blockedUntilMs;
};
