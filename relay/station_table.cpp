#include "relay/station_table.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "network/packets.h"
#include "support/log.h"

const LinkedStation* StationTable::find(const Endpoint& sender) const {
    const auto found = index.find(sender);
    return found == index.end() ? nullptr : &*found->second.station;
}

const LinkedStation& StationTable::link(std::span<const uint8_t> callsignField,
                                        const Endpoint& sender, uint64_t nowMs) {
    LinkedStation& station = stations.emplace_back();
    std::memcpy(station.callsign.data(), callsignField.data(), ysf::CALLSIGN_LENGTH);
    station.endpoint = sender;
    station.sequence = nextSequence++;
    station.linkedMs = nowMs;
    station.polls = 1;
    station.lastPollMs = nowMs;
    ++changes_;
    const auto stationAt = std::prev(stations.end());
    appendByDeadline(index.emplace(sender, Entry{stationAt, nullptr, nullptr, {}}).first->second);
    atAddress.emplace(addressOf(sender), stationAt);
    if (!sender.isIpv4()) {
        ++perIpv6Network[sender.host(ipv6PrefixLength)];
    }
    logWrite(LOG_MESSAGE, "Adding %s (%s)", ysf::printableCallsign(station.callsign.data()).c_str(),
             sender.text().c_str());
    return station;
}

void StationTable::refresh(const LinkedStation& station, uint64_t nowMs) {
    Entry& entry = index.at(station.endpoint);
    ++entry.station->polls;
    entry.station->lastPollMs = nowMs;
    // The clock only grows, so the newest deadline always belongs at the back.
    detachByDeadline(entry);
    appendByDeadline(entry);
}

void StationTable::appendByDeadline(Entry& entry) {
    entry.dueBefore = lastDue;
    entry.dueAfter = nullptr;
    (lastDue != nullptr ? lastDue->dueAfter : firstDue) = &entry;
    lastDue = &entry;
}

void StationTable::detachByDeadline(Entry& entry) {
    (entry.dueBefore != nullptr ? entry.dueBefore->dueAfter : firstDue) = entry.dueAfter;
    (entry.dueAfter != nullptr ? entry.dueAfter->dueBefore : lastDue) = entry.dueBefore;
    entry.dueBefore = nullptr;
    entry.dueAfter = nullptr;
}

void StationTable::noteEarlierPort(const LinkedStation& station, std::optional<Endpoint> earlier) {
    if (earlier) {
        earlierPorts[station.endpoint] = *earlier;
    } else {
        earlierPorts.erase(station.endpoint);
    }
}

std::optional<Endpoint> StationTable::earlierPortOf(const LinkedStation& station) const {
    const auto found = earlierPorts.find(station.endpoint);
    return found == earlierPorts.end() ? std::nullopt : std::optional<Endpoint>(found->second);
}

void StationTable::unlink(const LinkedStation& station) {
    remove(station, LOG_MESSAGE, "unlinked");
}

bool StationTable::anyAtAddress(const Endpoint& endpoint) const {
    return atAddress.contains(addressOf(endpoint));
}

const LinkedStation* StationTable::sameCallsignAtAddress(const LinkedStation& station) const {
    const LinkedStation* latest = nullptr;
    const auto [first, last] = atAddress.equal_range(addressOf(station.endpoint));
    for (auto at = first; at != last; ++at) {
        const LinkedStation& other = *at->second;
        if (&other != &station && other.callsign == station.callsign &&
            (latest == nullptr || other.lastPollMs > latest->lastPollMs)) {
            latest = &other;
        }
    }
    return latest;
}

void StationTable::removeReplaced(const LinkedStation& earlier, const LinkedStation& now) {
    logWrite(LOG_INFO, "Replacing %s (%s) by its new port %u",
             ysf::printableCallsign(earlier.callsign.data()).c_str(),
             earlier.endpoint.text().c_str(), static_cast<unsigned>(now.endpoint.port));
    remove(earlier, LOG_INFO, nullptr);
}

void StationTable::removeBlocked(const LinkedStation& station) {
    remove(station, LOG_WARNING, "blocked");
}

void StationTable::removeUnreachable(const LinkedStation& station) {
    remove(station, LOG_WARNING, "unreachable");
}

void StationTable::removeEvicted(const LinkedStation& station) {
    remove(station, LOG_WARNING, "evicted");
}

const LinkedStation* StationTable::evictable(uint64_t nowMs) const {
    // In the order of the last polls, the oldest first: the walk ends at the first poll that is
    // recent enough, past the stations that talked.
    for (const Entry* due = firstDue; due != nullptr; due = due->dueAfter) {
        const auto& station = due->station;
        if (nowMs - station->lastPollMs <= EVICTABLE_AFTER_MS) {
            break;
        }
        if (!station->talked) {
            return &*station;
        }
    }
    return nullptr;
}

const LinkedStation* StationTable::noteUnreachable(const Endpoint& destination,
                                                   bool portUnreachable, bool fromDestination,
                                                   uint64_t nowMs) {
    const auto found = index.find(destination);
    if (found == index.end()) {
        return nullptr;
    }
    const LinkedStation& station = *found->second.station;
    const bool believed =
        (fromDestination || !portUnreachable) && nowMs - station.lastPollMs >= UNREACHABLE_QUIET_MS;
    if (!believed) {
        return nullptr;
    }
    DeliveryErrors& errors = found->second.deliveryErrors;
    // Hosts answer "unreachable" about once a second at most, and a gateway that restarts
    // answers every frame it misses: errors count a second apart.
    if (errors.noted != 0 && nowMs - errors.lastMs < UNREACHABLE_SPACING_MS) {
        return nullptr;
    }
    // The two errors counted before this one are kept: with them, this is the third in the
    // window.
    if (errors.noted >= UNREACHABLE_ERRORS - 1 &&
        nowMs - errors.earlierMs < UNREACHABLE_WINDOW_MS) {
        return &station;
    }
    errors.earlierMs = errors.noted == 0 ? nowMs : errors.lastMs;
    errors.lastMs = nowMs;
    ++errors.noted;
    return nullptr;
}

std::size_t StationTable::countAt(const Endpoint& sender) const {
    if (sender.isIpv4()) {
        return atAddress.count(addressOf(sender));
    }
    const auto found = perIpv6Network.find(sender.host(ipv6PrefixLength));
    return found == perIpv6Network.end() ? 0 : found->second;
}

std::optional<LinkedStation> StationTable::removeExpired(uint64_t nowMs) {
    const LinkedStation* first = nullptr;
    for (const Entry* due = firstDue; due != nullptr; due = due->dueAfter) {
        const auto& station = due->station;
        if (station->linkDeadlineMs() > nowMs) {
            break;
        }
        if (first == nullptr || station->sequence < first->sequence) {
            first = &*station;
        }
    }
    if (first == nullptr) {
        return std::nullopt;
    }
    LinkedStation removed = *first;
    remove(*first, LOG_MESSAGE, "disappeared");
    return removed;
}

std::optional<uint64_t> StationTable::msToNextExpiry(uint64_t nowMs) const {
    if (firstDue == nullptr) {
        return std::nullopt;
    }
    const uint64_t deadline = firstDue->station->linkDeadlineMs();
    return deadline > nowMs ? deadline - nowMs : 0;
}

void StationTable::listIfDue(uint32_t ms, uint64_t nowMs) {
    if (listTimer.due(ms)) {
        logListing(nowMs);
    }
}

void StationTable::logListing(uint64_t nowMs) const {
    if (stations.empty()) {
        logWrite(LOG_MESSAGE, "No repeaters/gateways linked");
        return;
    }
    std::vector<std::string> lines;
    lines.reserve(stations.size() + 1);
    lines.emplace_back("Currently linked repeaters/gateways:");
    char line[LOG_MESSAGE_CAPACITY + 1];
    for (const LinkedStation& station : stations) {
        // Whole seconds, rounded down: a poll 12,900 ms ago is listed as 12.
        const auto elapsedSeconds = static_cast<uint32_t>((nowMs - station.lastPollMs) / 1000);
        std::snprintf(line, sizeof line, "    %s: %s %u/%u",
                      ysf::printableCallsign(station.callsign.data()).c_str(),
                      station.endpoint.text().c_str(), elapsedSeconds, ysf::LINK_TIMEOUT_MS / 1000);
        lines.emplace_back(line);
    }
    logWriteAll(LOG_MESSAGE, lines);
}

void StationTable::remove(const LinkedStation& station, uint32_t level, const char* reason) {
    if (reason != nullptr) {
        logWrite(level, "Removing %s (%s) %s",
                 ysf::printableCallsign(station.callsign.data()).c_str(),
                 station.endpoint.text().c_str(), reason);
    }
    const auto found = index.find(station.endpoint);
    detachByDeadline(found->second);
    const Stations::iterator removed = found->second.station;
    index.erase(found);
    earlierPorts.erase(station.endpoint);
    const auto [first, last] = atAddress.equal_range(addressOf(station.endpoint));
    for (auto at = first; at != last; ++at) {
        if (at->second == removed) {
            atAddress.erase(at);
            break;
        }
    }
    if (!station.endpoint.isIpv4()) {
        const auto sharing = perIpv6Network.find(station.endpoint.host(ipv6PrefixLength));
        if (--sharing->second == 0) {
            perIpv6Network.erase(sharing);
        }
    }
    stations.erase(removed);
    ++changes_;
}

void StationTable::place(const LinkedStation& station, const RoomPlace& place) {
    LinkedStation& entry = entryOf(station);
    if (entry.place.room != place.room || entry.place.home != place.home ||
        entry.place.listens != place.listens) {
        ++changes_;
    }
    entry.place = place;
}
