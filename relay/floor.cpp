#include "relay/floor.h"

#include <algorithm>
#include <cstddef>

#include "network/protocol.h"

namespace {

constexpr uint64_t MINUTE_MS = 60000;

}  // namespace

namespace {

// Whether a block in `blocks` holds `key` at `nowMs`; one that is over is forgotten.
template <typename Blocks, typename Key>
bool stillBlocked(Blocks& blocks, const Key& key, uint64_t nowMs) {
    const auto found = blocks.find(key);
    if (found == blocks.end()) {
        return false;
    }
    if (nowMs < found->second) {
        return true;
    }
    blocks.erase(found);
    return false;
}

}  // namespace

Floor::Verdict Floor::admit(const SourceKey& sender, const std::string& callsign,
                            bool endOfTransmission, uint64_t nowMs) {
    const auto [last, first] = lastFrames.try_emplace(sender);
    const bool continues = !first && !last->second.ended && nowMs - last->second.atMs <= SILENCE_MS;
    last->second = LastFrame{nowMs, endOfTransmission};
    if (held && nowMs - holderLastMs > ysf::WATCHDOG_MS) {
        endTake(nowMs, false);
    }
    const bool sourceBlocked = stillBlocked(records->sourceBlockedUntilMs, sender, nowMs);
    if (sourceBlocked ||
        (!callsign.empty() && stillBlocked(records->callsignBlockedUntilMs, callsign, nowMs))) {
        return Verdict::Blocked;
    }
    if (!held || holder != sender) {
        const bool holderTalking = held && holderContinuing && nowMs - holderLastMs <= SILENCE_MS;
        const bool mustLetOthersFirst = barring && barred == sender && nowMs < barredUntilMs;
        if (holderTalking) {
            // Only a transmission waits for its turn: a lone frame, a frame with the end bit
            // and a source whose next take would be blocked hold no one back.
            if (continues && !endOfTransmission && !wouldBeBlocked(sender, callsign, nowMs)) {
                anyHeldBack = true;
                lastHeldBack = sender;
                lastHeldBackMs = nowMs;
            }
            return Verdict::HoldBack;
        }
        if (mustLetOthersFirst) {
            return Verdict::Yield;
        }
        if (wouldBeBlocked(sender, callsign, nowMs)) {
            records->sourceBlockedUntilMs[sender] = nowMs + blockTimeMs;
            records->bySource.erase(sender);
            if (!callsign.empty()) {
                records->callsignBlockedUntilMs[callsign] = nowMs + blockTimeMs;
                records->byCallsign.erase(callsign);
            }
            return Verdict::BlockNow;
        }
        if (held) {
            endTake(nowMs, false);
        }
        barring = false;
        held = true;
        holder = sender;
        holderCallsign = callsign;
        takenMs = nowMs;
    }
    holderLastMs = nowMs;
    holderContinuing = continues;
    if (endOfTransmission) {
        endTake(nowMs, true);
    }
    return Verdict::Relay;
}

bool Floor::wouldBeBlocked(const SourceKey& sender, const std::string& callsign, uint64_t nowMs) {
    return tooManyShortTakes(records->bySource, sender, nowMs) ||
           (!callsign.empty() && tooManyShortTakes(records->byCallsign, callsign, nowMs));
}

void Floor::endTake(uint64_t nowMs, bool byEndFrame) {
    held = false;
    if (shortTakesPerMinute != 0 && blockTimeMs != 0 && holderLastMs - takenMs < SHORT_TAKE_MS) {
        noteShortTake(records->bySource, holder, nowMs);
        if (!holderCallsign.empty()) {
            noteShortTake(records->byCallsign, holderCallsign, nowMs);
        }
    }
    if (byEndFrame && anyHeldBack && lastHeldBack != holder &&
        nowMs - lastHeldBackMs <= HANDOVER_MS) {
        barring = true;
        barred = holder;
        barredUntilMs = nowMs + HANDOVER_MS;
    }
}

template <typename Takes, typename Key>
void Floor::noteShortTake(Takes& takes, const Key& key, uint64_t nowMs) const {
    if (takes.size() >= ShortTakes::MAX_RECORDS && takes.find(key) == takes.end()) {
        forgetOldest(takes, nowMs);
    }
    // As many as the limit is all that tooManyShortTakes needs to see.
    takes[key].add(nowMs, shortTakesPerMinute);
}

template <typename Takes>
void Floor::forgetOldest(Takes& takes, uint64_t nowMs) {
    // Those over a minute old first; then, while the map is still full, the tenth whose last
    // take is oldest, so that the next nine new sources find room without another walk.
    std::erase_if(takes, [nowMs](const auto& entry) {
        return entry.second.empty() || nowMs - entry.second.latest() > MINUTE_MS;
    });
    if (takes.size() < ShortTakes::MAX_RECORDS) {
        return;
    }
    std::vector<uint64_t> lasts;
    lasts.reserve(takes.size());
    for (const auto& entry : takes) {
        lasts.push_back(entry.second.latest());
    }
    const auto cut = lasts.begin() + static_cast<std::ptrdiff_t>(lasts.size() / 10);
    std::nth_element(lasts.begin(), cut, lasts.end());
    const uint64_t before = *cut;
    if (std::erase_if(
            takes, [before](const auto& entry) { return entry.second.latest() < before; }) == 0) {
        std::erase_if(takes,
                      [before](const auto& entry) { return entry.second.latest() <= before; });
    }
}

template <typename Takes, typename Key>
bool Floor::tooManyShortTakes(Takes& takes, const Key& key, uint64_t nowMs) const {
    const auto found = takes.find(key);
    if (found == takes.end()) {
        return false;
    }
    TakeTimes& times = found->second;
    times.forgetOlderThan(MINUTE_MS, nowMs);
    // This take would be one more than the limit, if it turns out short too; the ones before
    // it were short already.
    return times.size() >= shortTakesPerMinute;
}

void Floor::prune(uint64_t nowMs) {
    std::erase_if(lastFrames, [nowMs](const auto& entry) {
        return nowMs - entry.second.atMs > ysf::WATCHDOG_MS;
    });
    const auto takesOver = [nowMs](const auto& entry) {
        return entry.second.empty() || nowMs - entry.second.latest() > MINUTE_MS;
    };
    const auto blockOver = [nowMs](const auto& entry) { return nowMs >= entry.second; };
    std::erase_if(records->bySource, takesOver);
    std::erase_if(records->byCallsign, takesOver);
    std::erase_if(records->sourceBlockedUntilMs, blockOver);
    std::erase_if(records->callsignBlockedUntilMs, blockOver);
}
