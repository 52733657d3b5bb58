#include "relay/refusal_log.h"

#include "support/log.h"

bool RefusalLog::shouldLog(const SourceKey& source, const char* kind, const std::string& reason,
                           uint64_t nowMs) {
    startMinuteIfDue(nowMs);
    const auto found = lastLoggedMs.find(source);
    const bool namedLately = found != lastLoggedMs.end() && nowMs - found->second < PERIOD_MS;
    const bool room = found != lastLoggedMs.end() || lastLoggedMs.size() < SOURCES_TRACKED;
    if (!namedLately && room && tally.mayWriteInFull()) {
        lastLoggedMs[source] = nowMs;
        return true;
    }
    // A source named lately stays quiet, as it always did; only what the limit of a minute
    // held back is summed up.
    if (!namedLately) {
        tally.holdBack(kind, ": " + reason, SourceKeyHash{}(source));
    }
    return false;
}

void RefusalLog::startMinuteIfDue(uint64_t nowMs) {
    if (nowMs - minuteStartMs < SUMMARY_MS) {
        return;
    }
    for (const MinuteTally::Summary& summary : tally.summaries()) {
        logWrite(LOG_WARNING, "%s", tally.lineOf("Refused", summary).c_str());
    }
    tally.startMinute();
    minuteStartMs = nowMs;
}

void RefusalLog::prune(uint64_t nowMs) {
    startMinuteIfDue(nowMs);
    std::erase_if(lastLoggedMs,
                  [&](const auto& entry) { return nowMs - entry.second >= PERIOD_MS; });
}
