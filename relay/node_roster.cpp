#include "relay/node_roster.h"

#include <algorithm>
#include <optional>

#include "network/packets.h"
#include "policy/access_list.h"

void NodeRoster::heard(const std::string& node, uint64_t nowMs) {
    auto [found, added] = nodes.try_emplace(node);
    RemoteNode& remote = found->second;
    remote.lastSeenMs = nowMs;
    if (!added) {
        return;
    }
    ++changes_;
    remote.peer.key = SourceKey::node(nextPeerNumber++);
    const std::string field = ysf::fixedWidth(node, ysf::CALLSIGN_LENGTH);
    std::copy(field.begin(), field.end(), remote.peer.callsign.begin());
}

void NodeRoster::keep(const ClusterPresence& presence) {
    RemoteNode& remote = nodes.at(presence.node);
    std::size_t listedElsewhere = 0;
    for (const auto& [name, other] : nodes) {
        if (&other != &remote) {
            listedElsewhere += other.stations->size();
        }
    }
    const std::size_t listed =
        std::min({stationsPerNode, presence.stations.size(),
                  ROOM_STATIONS_LISTED - std::min(listedElsewhere, ROOM_STATIONS_LISTED)});
    std::vector<RoomStation> stations;
    stations.reserve(listed);
    for (std::size_t station = 0; station < listed; ++station) {
        const PresenceStation& told = presence.stations[station];
        stations.push_back(RoomStation{told.callsign, told.id, told.linkedSinceMs});
    }
    remote.stations = std::make_shared<const std::vector<RoomStation>>(std::move(stations));
    remote.stationCount = std::min<uint64_t>(presence.count, stationsPerNode);
    ++changes_;
}

void NodeRoster::forget(const std::string& node) {
    if (nodes.erase(node) != 0) {
        ++changes_;
    }
}

std::vector<std::string> NodeRoster::forgetSilent(uint64_t nowMs) {
    std::vector<std::string> silent;
    for (auto remote = nodes.begin(); remote != nodes.end();) {
        if (nowMs - remote->second.lastSeenMs > NODE_TIMEOUT_MS) {
            silent.push_back(remote->first);
            remote = nodes.erase(remote);
            ++changes_;
        } else {
            ++remote;
        }
    }
    return silent;
}

SourceKey NodeRoster::talkerOf(const std::string& node, const std::string& callsign) const {
    return nodes.at(node).peer.key.talker(std::hash<std::string>{}(callsign));
}

std::size_t NodeRoster::remoteStations() const {
    std::size_t count = 0;
    for (const auto& [name, remote] : nodes) {
        count += remote.stationCount;
    }
    return count;
}

ClusterPresence NodeRoster::presenceOf(const StationTable& table, bool withRooms,
                                       const std::function<std::string(const Endpoint&)>& idOf,
                                       const LoopUtcClock& clock) {
    ClusterPresence presence;
    presence.count = table.size();
    presence.stations.reserve(table.size());
    for (const LinkedStation& station : table) {
        presence.stations.push_back(PresenceStation{
            trimmedCallsign(ysf::printableCallsign(station.callsign.data()).c_str()),
            idOf(station.endpoint), clock.utcMs(station.linkedMs),
            withRooms ? std::optional<uint8_t>(station.place.room) : std::nullopt});
    }
    return presence;
}
