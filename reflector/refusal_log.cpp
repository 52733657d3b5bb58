/*
 * Lets one log line through per address and port in each PERIOD_MS; while the table is full, new
 * sources stay silent until prune() drops expired entries.
 */
#include "reflector/refusal_log.h"

bool RefusalLog::shouldLog(uint32_t address, uint32_t port, uint64_t nowMs) {
    const uint64_t key = (uint64_t{address} << 32) | port;
    const auto found = lastLoggedMs.find(key);
    if (found == lastLoggedMs.end()) {
        if (lastLoggedMs.size() >= SOURCES_TRACKED) {
            return false;
        }
        lastLoggedMs.emplace(key, nowMs);
        return true;
    }
    if (nowMs - found->second < PERIOD_MS) {
        return false;
    }
    found->second = nowMs;
    return true;
}

void RefusalLog::prune(uint64_t nowMs) {
    // Same limit as in shouldLog(), so a dropped source was due again anyway.
    std::erase_if(lastLoggedMs,
                  [&](const auto& entry) { return nowMs - entry.second >= PERIOD_MS; });
}
