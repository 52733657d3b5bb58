#include "relay/floor.h"

#include "network/protocol.h"

namespace {

constexpr uint64_t MINUTE_MS = 60000;

}  // namespace

Floor::Verdict Floor::admit(const Endpoint& sender, bool endOfTransmission, uint64_t nowMs) {
    const auto [last, first] = lastFrames.try_emplace(sender);
    const bool continues = !first && !last->second.ended && nowMs - last->second.atMs <= SILENCE_MS;
    last->second = LastFrame{nowMs, endOfTransmission};
    if (held && nowMs - holderLastMs > ysf::WATCHDOG_MS) {
        endTake(nowMs, false);
    }
    const auto blocked = blockedUntilMs.find(sender);
    if (blocked != blockedUntilMs.end()) {
        if (nowMs < blocked->second) {
            return Verdict::Blocked;
        }
        blockedUntilMs.erase(blocked);
    }
    if (!held || holder != sender) {
        const bool holderTalking = held && holderContinuing && nowMs - holderLastMs <= SILENCE_MS;
        const bool mustLetOthersFirst = barring && barred == sender && nowMs < barredUntilMs;
        if (holderTalking) {
            anyHeldBack = true;
            lastHeldBack = sender;
            lastHeldBackMs = nowMs;
            return Verdict::HoldBack;
        }
        if (mustLetOthersFirst) {
            return Verdict::Yield;
        }
        if (tooManyShortTakes(sender, nowMs)) {
            blockedUntilMs[sender] = nowMs + blockTimeMs;
            shortTakes.erase(sender);
            return Verdict::BlockNow;
        }
        if (held) {
            endTake(nowMs, false);
        }
        barring = false;
        held = true;
        holder = sender;
        takenMs = nowMs;
    }
    holderLastMs = nowMs;
    holderContinuing = continues;
    if (endOfTransmission) {
        endTake(nowMs, true);
    }
    return Verdict::Relay;
}

void Floor::endTake(uint64_t nowMs, bool byEndFrame) {
    held = false;
    if (shortTakesPerMinute != 0 && blockTimeMs != 0 && holderLastMs - takenMs < SHORT_TAKE_MS) {
        std::deque<uint64_t>& takes = shortTakes[holder];
        takes.push_back(nowMs);
        // One more than the limit is all that tooManyShortTakes needs to see.
        while (takes.size() > shortTakesPerMinute) {
            takes.pop_front();
        }
    }
    if (byEndFrame && anyHeldBack && lastHeldBack != holder &&
        nowMs - lastHeldBackMs <= HANDOVER_MS) {
        barring = true;
        barred = holder;
        barredUntilMs = nowMs + HANDOVER_MS;
    }
}

bool Floor::tooManyShortTakes(const Endpoint& sender, uint64_t nowMs) {
    const auto found = shortTakes.find(sender);
    if (found == shortTakes.end()) {
        return false;
    }
    std::deque<uint64_t>& takes = found->second;
    while (!takes.empty() && nowMs - takes.front() > MINUTE_MS) {
        takes.pop_front();
    }
    // This take would be one more than the limit, if it turns out short too; the ones before
    // it were short already.
    return takes.size() >= shortTakesPerMinute;
}

void Floor::prune(uint64_t nowMs) {
    std::erase_if(lastFrames, [nowMs](const auto& entry) {
        return nowMs - entry.second.atMs > ysf::WATCHDOG_MS;
    });
    std::erase_if(shortTakes, [nowMs](const auto& entry) {
        return entry.second.empty() || nowMs - entry.second.back() > MINUTE_MS;
    });
    std::erase_if(blockedUntilMs, [nowMs](const auto& entry) { return nowMs >= entry.second; });
}
