#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "network/source_key.h"
#include "relay/take_times.h"

// The short takes of the last minute and the blocks they brought, by source and by bare radio
// callsign: one record for the floors of every room, so that a source blocked in one room is
// blocked in all of them, holds back no one anywhere, and cannot spread its takes over rooms.
// Each record of takes holds at most the limit's count of times (TakeTimes); and each map holds
// at most MAX_RECORDS,
// the record whose last take is oldest forgotten first, so that a flood of sources each taking
// the floor once costs bounded memory.
struct ShortTakes {
    static constexpr std::size_t MAX_RECORDS = 65536;
    std::unordered_map<SourceKey, TakeTimes, SourceKeyHash> bySource;
    std::unordered_map<std::string, TakeTimes> byCallsign;
    std::unordered_map<SourceKey, uint64_t, SourceKeyHash> sourceBlockedUntilMs;
    std::unordered_map<std::string, uint64_t> callsignBlockedUntilMs;
};

// Who may talk while `SingleTalker` is on. A frame continues its source's transmission when the
// source's previous frame, relayed or not, came at most SILENCE_MS before and had no end bit;
// otherwise it is a lone frame. A source's frame takes a free floor, and the source holds it
// while its last frame is at most SILENCE_MS old and continued its transmission; meanwhile the
// frames of every other source are held back. So a holder whose last frame was a lone frame
// yields to the next frame of any other source: a frame now and then holds the floor against
// nobody. The floor is free again after SILENCE_MS without a frame of the holder, or at once
// after its frame with the end bit; and when another source's transmission was held back in
// the HANDOVER_MS before that end frame, the holder may not take the floor again for
// HANDOVER_MS unless another source took it first. Only a transmission counts as held back:
// a frame that continues its source's transmission, with no end bit, from a source that may
// take the floor; so a lone frame now and then, a source that hops in with end frames and one
// whose next take would be blocked keep no talker from keying up again at once. A source that took
// the floor for less than SHORT_TAKE_MS `shortTakesPerMinute` times in the last minute and comes to
// take it once more is held back instead, for `blockTimeSeconds` (either 0: no such block); the
// takes are counted and the block is kept both by source and by bare radio callsign, so that
// linking again from another port lifts nothing; the floors of several rooms share them
// (ShortTakes). A take lasts from the frame that took the floor to the holder's last frame before
// another source took it, its end frame, or a watchdog period of silence; a holder that comes back
// within that period, before anyone else took the floor, goes on with its take.
class Floor {
  public:
    static constexpr uint64_t SILENCE_MS = 300;
    static constexpr uint64_t HANDOVER_MS = 2000;
    static constexpr uint64_t SHORT_TAKE_MS = 1000;

    enum class Verdict {
        Relay,
        HoldBack,  // another source holds the floor
        Yield,     // held back: this source ended, and one held back before it goes first
        Blocked,   // held back by a block for short takes that began earlier
        BlockNow,  // held back: this frame began such a block
    };

    Floor(uint32_t shortTakesPerMinute_, uint32_t blockTimeSeconds,
          std::shared_ptr<ShortTakes> shared = std::make_shared<ShortTakes>())
        : shortTakesPerMinute(shortTakesPerMinute_),
          blockTimeMs(uint64_t{blockTimeSeconds} * 1000),
          records(std::move(shared)) {}

    // What becomes of a frame from `sender` at `nowMs`, whose bare radio callsign is
    // `callsign` (empty: none) and which carries the end bit when `endOfTransmission`.
    Verdict admit(const SourceKey& sender, const std::string& callsign, bool endOfTransmission,
                  uint64_t nowMs);
    // Forgets sources silent for a watchdog period, short takes older than a minute and blocks
    // that are over.
    void prune(uint64_t nowMs);

  private:
    // Whether the short takes of `sender` or `callsign` would block its next take.
    bool wouldBeBlocked(const SourceKey& sender, const std::string& callsign, uint64_t nowMs);
    // Ends the holder's take; `byEndFrame` when its frame with the end bit ended it.
    void endTake(uint64_t nowMs, bool byEndFrame);
    // Notes a short take that ended at `nowMs` under `key`.
    template <typename Takes, typename Key>
    void noteShortTake(Takes& takes, const Key& key, uint64_t nowMs) const;
    // Whether the short takes of the last minute under `key` are as many as the limit, so that
    // one more take is too many.
    template <typename Takes, typename Key>
    bool tooManyShortTakes(Takes& takes, const Key& key, uint64_t nowMs) const;
    // Makes room in a full map of takes.
    template <typename Takes>
    static void forgetOldest(Takes& takes, uint64_t nowMs);

    uint32_t shortTakesPerMinute;
    uint64_t blockTimeMs;

    // Each recent source's last frame: when it came and whether it had the end bit.
    struct LastFrame {
        uint64_t atMs = 0;
        bool ended = false;
    };

    bool held = false;
    SourceKey holder;
    std::string holderCallsign;
    uint64_t takenMs = 0;
    uint64_t holderLastMs = 0;
    bool holderContinuing = false;

    bool anyHeldBack = false;
    SourceKey lastHeldBack;
    uint64_t lastHeldBackMs = 0;

    bool barring = false;
    SourceKey barred;
    uint64_t barredUntilMs = 0;

    std::unordered_map<SourceKey, LastFrame, SourceKeyHash> lastFrames;
    // When each source's short takes of the last minute ended, and until when a source is held
    // back for them.
    std::shared_ptr<ShortTakes> records;
};
