#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "federation/cluster_message.h"
#include "network/endpoint.h"
#include "relay/sender.h"
#include "relay/station_table.h"
#include "status/status_snapshot.h"
#include "support/loop_utc_clock.h"

// The other nodes of a room spread over nodes, as this node knows them: what each last said of
// its stations, at most `stationsPerNode` a node and ROOM_STATIONS_LISTED in all; when it was
// last heard; and the name and key its frames are known by, since a frame says nothing of what
// sent it, with a key of each of its radio users for the talk time-out. It also makes this
// node's own presence message from the table. It says nothing; a node silent for NODE_TIMEOUT_MS is
// forgotten when asked.
class NodeRoster {
  public:
    static constexpr uint64_t NODE_TIMEOUT_MS = 30000;
    // The other nodes' stations listed in all: a few MiB, however many nodes claim how many.
    static constexpr std::size_t ROOM_STATIONS_LISTED = 20000;

    struct RemoteNode {
        // Its stations as kept here, for the status: the list and the count cut to the bounds.
        std::shared_ptr<const std::vector<RoomStation>> stations =
            std::make_shared<const std::vector<RoomStation>>();
        uint64_t stationCount = 0;
        uint64_t lastSeenMs = 0;
        NodeName peer;
    };

    explicit NodeRoster(std::size_t stationsPerNode_) : stationsPerNode(stationsPerNode_) {}

    // A node the room admitted now, or heard again.
    void heard(const std::string& node, uint64_t nowMs);
    // Keeps what `presence` says of the stations of its node, which was heard.
    void keep(const ClusterPresence& presence);
    void forget(const std::string& node);
    // Forgets the nodes silent for longer than NODE_TIMEOUT_MS; returns their names.
    std::vector<std::string> forgetSilent(uint64_t nowMs);

    // The name and key of `node`'s frames.
    const NodeName& peerOf(const std::string& node) const { return nodes.at(node).peer; }
    // How the talk time-out knows the radio user `callsign` (bare) of `node`'s frames.
    SourceKey talkerOf(const std::string& node, const std::string& callsign) const;
    // The stations the other nodes told of, in all.
    std::size_t remoteStations() const;
    const std::map<std::string, RemoteNode>& all() const { return nodes; }
    // Counts the nodes that came and went and the lists they told anew.
    uint64_t changes() const { return changes_; }

    // This node's presence message: the table's stations, each with the id `idOf` gives its
    // endpoint and its link time by `clock`; with rooms, each with the room it is in.
    static ClusterPresence presenceOf(const StationTable& table, bool withRooms,
                                      const std::function<std::string(const Endpoint&)>& idOf,
                                      const LoopUtcClock& clock);

  private:
    std::size_t stationsPerNode;
    std::map<std::string, RemoteNode> nodes;
    uint32_t nextPeerNumber = 1;
    uint64_t changes_ = 0;
};
