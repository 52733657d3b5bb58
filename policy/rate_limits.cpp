#include "policy/rate_limits.h"

#include <algorithm>

namespace {

// Tokens are kept in thousandths so that short gaps are not rounded away: at a rate of 5, one
// millisecond adds 5 thousandths, which in whole tokens would be 0.
constexpr uint64_t MILLI = 1000;
constexpr uint64_t WARNING_PERIOD_MS = 60'000;

// Two seconds' worth may be saved up: a rate of 50 allows 100 datagrams at once.
uint32_t packetBurst(uint32_t rate) {
    return 2 * rate;
}

uint32_t statusBurst(uint32_t rate) {
    return std::max<uint32_t>(rate, 1);
}

}  // namespace

TokenBucket::TokenBucket(uint32_t burst, uint64_t nowMs)
    : milliTokens(uint64_t{burst} * MILLI), lastMs(nowMs) {}

bool TokenBucket::take(uint32_t rate, uint32_t burst, uint64_t nowMs) {
    if (rate == 0) {
        return true;
    }
    // A token a second per unit of rate is `rate` milli-tokens a millisecond.
    milliTokens = std::min(uint64_t{burst} * MILLI, milliTokens + (nowMs - lastMs) * rate);
    // The clock moves on even when the take fails, because the elapsed time has already been
    // credited. At a rate of 10, an empty bucket holds 500 thousandths after 50 ms and refuses;
    // after 50 ms more it holds 1000 and admits one.
    lastMs = nowMs;
    if (milliTokens < MILLI) {
        return false;
    }
    milliTokens -= MILLI;
    return true;
}

bool TokenBucket::isFull(uint32_t rate, uint32_t burst, uint64_t nowMs) const {
    // Applies the same refill as take() without storing it; no cap is needed for a comparison with
    // the burst.
    return rate == 0 || milliTokens + (nowMs - lastMs) * rate >= uint64_t{burst} * MILLI;
}

RateLimits::RateLimits(const Settings& settings)
    : packetRate(settings.maxPacketRate),
      statusRate(settings.maxStatusRate),
      statusTotalRate(settings.maxStatusTotal),
      statusTotal(statusBurst(settings.maxStatusTotal), 0) {}

RateLimits::Source* RateLimits::find(const Endpoint& source, uint64_t nowMs) {
    const auto found = sources.find(source);
    if (found != sources.end()) {
        return &found->second;
    }
    // Null tells the callers that the source has no bucket of its own; sources already in the
    // table are still found above.
    if (sources.size() >= SOURCES_TRACKED) {
        return nullptr;
    }
    Source& added = sources[source];
    added.datagrams = TokenBucket(packetBurst(packetRate), nowMs);
    added.statusRequests = TokenBucket(statusBurst(statusRate), nowMs);
    return &added;
}

RateLimits::Verdict RateLimits::admitDatagram(const Endpoint& source, uint64_t nowMs) {
    if (packetRate == 0) {
        return Verdict::Admit;
    }
    Source* const from = find(source, nowMs);
    if (from == nullptr || from->datagrams.take(packetRate, packetBurst(packetRate), nowMs)) {
        return Verdict::Admit;
    }
    return warn(*from, source, "datagrams", nowMs);
}

RateLimits::Verdict RateLimits::admitStatusRequest(const Endpoint& source, uint64_t nowMs) {
    Source* const from = statusRate == 0 ? nullptr : find(source, nowMs);
    const bool sourceAllows =
        from == nullptr || from->statusRequests.take(statusRate, statusBurst(statusRate), nowMs);
    // The shared bucket is asked second, so a source over its own limit uses up none of the tokens
    // of others. A request that only the shared bucket refuses is dropped without a count or a log
    // line.
    if (sourceAllows && statusTotal.take(statusTotalRate, statusBurst(statusTotalRate), nowMs)) {
        return Verdict::Admit;
    }
    if (from != nullptr && !sourceAllows) {
        return warn(*from, source, "status requests", nowMs);
    }
    return Verdict::Drop;
}

RateLimits::Verdict RateLimits::warn(Source& from, const Endpoint& source, const char* what,
                                     uint64_t nowMs) {
    if (from.droppedSinceWarning++ == 0) {
        from.firstDropMs = nowMs;
    }
    from.lastDropMs = nowMs;
    from.dropped = what;
    if (from.warned && nowMs - from.lastWarningMs < WARNING_PERIOD_MS) {
        return Verdict::Drop;
    }
    noteWarning(from, source, nowMs, true);
    return Verdict::DropSaid;
}

void RateLimits::noteWarning(Source& from, const Endpoint& source, uint64_t nowMs, bool atDrop) {
    warnings.push_back({source, from.dropped, from.droppedSinceWarning, atDrop,
                        from.lastDropMs - from.firstDropMs, nowMs - from.lastDropMs});
    from.warned = true;
    from.lastWarningMs = nowMs;
    from.droppedSinceWarning = 0;
}

void RateLimits::prune(uint64_t nowMs) {
    for (auto& [source, from] : sources) {
        if (from.warned && from.droppedSinceWarning != 0 &&
            nowMs - from.lastWarningMs >= WARNING_PERIOD_MS) {
            noteWarning(from, source, nowMs, false);
        }
    }
    std::erase_if(sources, [&](const auto& entry) {
        const Source& from = entry.second;
        return from.datagrams.isFull(packetRate, packetBurst(packetRate), nowMs) &&
               from.statusRequests.isFull(statusRate, statusBurst(statusRate), nowMs) &&
               (!from.warned || nowMs - from.lastWarningMs >= WARNING_PERIOD_MS);
    });
}
