#include "policy/refusal_log.h"

bool RefusalLog::shouldLog(const Endpoint& source, uint64_t nowMs) {
    const auto found = lastLoggedMs.find(source);
    if (found == lastLoggedMs.end()) {
        if (lastLoggedMs.size() >= SOURCES_TRACKED) {
            return false;
        }
        lastLoggedMs.emplace(source, nowMs);
        return true;
    }
    if (nowMs - found->second < PERIOD_MS) {
        return false;
    }
    found->second = nowMs;
    return true;
}

void RefusalLog::prune(uint64_t nowMs) {
    std::erase_if(lastLoggedMs,
                  [&](const auto& entry) { return nowMs - entry.second >= PERIOD_MS; });
}
