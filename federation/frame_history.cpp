#include "federation/frame_history.h"

#include <string_view>

bool FrameHistory::seenBefore(std::span<const uint8_t> frame, uint64_t nowMs) {
    while (!byTime.empty() && (nowMs - byTime.front().first > WINDOW_MS || byTime.size() >= MOST)) {
        const auto found = lastSeenMs.find(byTime.front().second);
        if (found != lastSeenMs.end() && found->second == byTime.front().first) {
            lastSeenMs.erase(found);
        }
        byTime.pop_front();
    }
    const std::size_t hash = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
    const auto [entry, added] = lastSeenMs.try_emplace(hash, nowMs);
    const bool seen = !added && nowMs - entry->second <= WINDOW_MS;
    entry->second = nowMs;
    byTime.emplace_back(nowMs, hash);
    return seen;
}
