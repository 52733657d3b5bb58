#include "relay/refusal_log.h"

#include "support/log.h"

bool RefusalLog::shouldLog(const Endpoint& source, const char* kind, const std::string& reason,
                           uint64_t nowMs) {
    startMinuteIfDue(nowMs);
    const auto found = lastLoggedMs.find(source);
    const bool namedLately = found != lastLoggedMs.end() && nowMs - found->second < PERIOD_MS;
    const bool room = found != lastLoggedMs.end() || lastLoggedMs.size() < SOURCES_TRACKED;
    if (!namedLately && room && fullThisMinute < FULL_PER_MINUTE) {
        lastLoggedMs[source] = nowMs;
        ++fullThisMinute;
        return true;
    }
    // A source named lately stays quiet, as it always did; only what the limit of a minute
    // held back is summed up.
    if (!namedLately) {
        Summary& summary = summaries[{kind, reason}];
        ++summary.refusals;
        if (sourcesCounted < SOURCES_TRACKED && summary.sources.insert(source).second) {
            ++sourcesCounted;
        }
    }
    return false;
}

void RefusalLog::startMinuteIfDue(uint64_t nowMs) {
    if (nowMs - minuteStartMs < SUMMARY_MS) {
        return;
    }
    for (const auto& [key, summary] : summaries) {
        logWrite(LOG_WARNING, "Refused %llu %s from %zu%s sources: %s",
                 static_cast<unsigned long long>(summary.refusals), key.first.c_str(),
                 summary.sources.size(), sourcesCounted >= SOURCES_TRACKED ? " or more" : "",
                 key.second.c_str());
    }
    summaries.clear();
    sourcesCounted = 0;
    minuteStartMs = nowMs;
    fullThisMinute = 0;
}

void RefusalLog::prune(uint64_t nowMs) {
    startMinuteIfDue(nowMs);
    std::erase_if(lastLoggedMs,
                  [&](const auto& entry) { return nowMs - entry.second >= PERIOD_MS; });
}
