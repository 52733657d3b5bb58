#include "policy/talk_guard.h"

#include "network/protocol.h"

// A hit pushes the block's end forward, so it ends only after blockTimeMs without a frame: with 30
// 000, a frame at 50 000 moves an end of 60 000 to 80 000.
template <typename Blocks, typename Key>
bool TalkGuard::holds(Blocks& blocks, const Key& key, uint64_t nowMs) const {
    const auto found = blocks.find(key);
    if (found == blocks.end() || nowMs >= found->second) {
        return false;
    }
    found->second = nowMs + blockTimeMs;
    return true;
}

bool TalkGuard::admit(const SourceKey& source, const std::string& callsign, uint64_t nowMs) {
    if (talkTimeoutMs == 0) {
        return true;
    }
    // Both are asked, so that a frame during the block starts the wait of each again.
    const bool sourceBlocked = holds(blockedSources, source, nowMs);
    const bool callsignBlocked = !callsign.empty() && holds(blockedCallsigns, callsign, nowMs);
    if (sourceBlocked || callsignBlocked) {
        runs.erase(source);
        return false;
    }
    const auto [entry, first] = runs.try_emplace(source);
    Run& run = entry->second;
    if (!first && (nowMs - run.lastFrameMs > RESTART_AFTER_MS || run.callsign != callsign)) {
        run = Run{};
    }
    run.callsign = callsign;
    run.lastFrameMs = nowMs;
    return true;
}

bool TalkGuard::countTalk(const SourceKey& source, const std::string& callsign, uint64_t nowMs) {
    if (talkTimeoutMs == 0) {
        return true;
    }
    Run& run = runs[source];
    run.lastFrameMs = nowMs;
    if (run.relayedAny && nowMs - run.lastRelayedMs <= ysf::WATCHDOG_MS) {
        run.talkMs += nowMs - run.lastRelayedMs;
    }
    run.relayedAny = true;
    run.lastRelayedMs = nowMs;
    if (run.talkMs <= talkTimeoutMs) {
        return true;
    }
    runs.erase(source);
    blockedSources[source] = nowMs + blockTimeMs;
    if (!callsign.empty()) {
        blockedCallsigns[callsign] = nowMs + blockTimeMs;
    }
    ++cuts_;
    return false;
}

void TalkGuard::prune(uint64_t nowMs) {
    std::erase_if(runs, [nowMs](const auto& entry) {
        return nowMs - entry.second.lastFrameMs > RESTART_AFTER_MS;
    });
    // The same test as in holds(), so what is erased here had already stopped blocking.
    std::erase_if(blockedSources, [nowMs](const auto& entry) { return nowMs >= entry.second; });
    std::erase_if(blockedCallsigns, [nowMs](const auto& entry) { return nowMs >= entry.second; });
}
