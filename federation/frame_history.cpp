#include "federation/frame_history.h"

#include <string_view>

std::optional<SourceKey> FrameHistory::firstSender(std::span<const uint8_t> frame,
                                                   const SourceKey& sender, uint64_t nowMs) {
    while (!byTime.empty() && (nowMs - byTime.front().first > WINDOW_MS || byTime.size() >= MOST)) {
        const auto found = lastSeen.find(byTime.front().second);
        if (found != lastSeen.end() && found->second.ms == byTime.front().first) {
            lastSeen.erase(found);
        }
        byTime.pop_front();
    }
    const std::size_t hash = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
    const auto [entry, added] = lastSeen.try_emplace(hash, Seen{nowMs, sender});
    if (!added && nowMs - entry->second.ms <= WINDOW_MS && entry->second.sender != sender) {
        return entry->second.sender;
    }
    entry->second = Seen{nowMs, sender};
    byTime.emplace_back(nowMs, hash);
    return std::nullopt;
}
