#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "federation/cluster_message.h"
#include "federation/cluster_queues.h"
#include "network/endpoint.h"
#include "relay/bus_gate.h"
#include "relay/claim_numbers.h"
#include "relay/cluster_floor.h"
#include "relay/node_roster.h"
#include "relay/sender.h"
#include "status/status_snapshot.h"
#include "support/loop_utc_clock.h"

// Whom a room spread over nodes admits.
struct ClusterAdmission {
    // Of each node, at most this many stations are listed and counted; 0: the default.
    std::size_t stationsPerNode = 0;
    // Nodes always admitted, beyond the most of the others.
    std::vector<std::string> knownNodes;
};

// This node's part in a room spread over several nodes, on the loop's thread; off without
// queues. It hands this node's frames to the bus, numbered by its claims (ClaimNumbers), takes
// the other nodes' frames and presence messages that its gate lets through (BusGate), keeps
// the room's other nodes in its roster (NodeRoster), says when this node's presence is due and
// logs the bus's changes of state and what its gate refused. Its UTC stamps follow the wall
// clock that the shell tells it of (wallClockIs), so a clock set late at boot is followed within
// that period.
class ClusterMember {
  public:
    static constexpr uint64_t PRESENCE_PERIOD_MS = 10000;
    // A changed list waits at least this long after the last, so that a churning table costs
    // one list a second.
    static constexpr uint64_t PRESENCE_SPACING_MS = 1000;
    static constexpr uint64_t NODE_TIMEOUT_MS = NodeRoster::NODE_TIMEOUT_MS;
    static constexpr std::size_t MOST_NODES = BusGate::MOST_NODES;
    static constexpr uint64_t IDLE_NODE_MS = BusGate::IDLE_NODE_MS;
    // A node's stations kept when MaxStations sets no cap: about what fits in one message.
    static constexpr std::size_t DEFAULT_STATIONS_PER_NODE = 14000;

    // `queues` null: off. Sequence numbers and transmission numbers start from the start time,
    // so that they keep counting up across restarts.
    ClusterMember(ClusterQueues* queues, std::string node, std::string room, int64_t startedUtcMs,
                  const ClusterAdmission& admission = {});

    bool on() const { return queues != nullptr; }
    const std::string& node() const { return node_; }
    const std::string& room() const { return roomName; }

    // The transmission that a frame of this node's `source` belongs to (ClaimNumbers).
    ClusterFloor::Claim claimOf(const Endpoint& source, bool endOfTransmission, uint64_t nowMs) {
        return claims.claimOf(source, endOfTransmission, clock.utcMs(nowMs), nowMs);
    }
    // Hands a frame of this node's to the bus, relayed in `room` (none: the home room).
    void send(std::span<const uint8_t> frame, const ClusterFloor::Claim& claim,
              std::optional<uint8_t> room, uint64_t nowMs);

    // The next frame of another node, the presence messages before it taken on the way.
    std::optional<ClusterFrame> take(uint64_t nowMs);
    bool mayWait() const { return queues != nullptr && queues->inboundWaiting(); }
    // The claim of `frame` on the floor as judged here, when the gate lets it through; it is
    // noted as seen.
    std::optional<ClusterFloor::Claim> accept(const ClusterFrame& frame, uint64_t nowMs);
    void notePresence(const std::shared_ptr<const ClusterPresence>& presence, uint64_t nowMs);

    // The name and key of `node`'s frames.
    const NodeName& peerOf(const std::string& node) const { return roster.peerOf(node); }
    // How the talk time-out knows the radio user `callsign` (bare) of `node`'s frames.
    SourceKey talkerOf(const std::string& node, const std::string& callsign) const {
        return roster.talkerOf(node, callsign);
    }

    // Every pass: logs the bus's changes of state, forgets nodes gone silent. True when the
    // room's view changed (a node came, went or told its stations anew).
    bool advance(uint64_t nowMs);
    // Whether this node's list of stations should go out now; `tableChanges` counts the
    // table's links and removals.
    bool presenceDue(uint64_t tableChanges, uint64_t nowMs) const;
    void sendPresence(ClusterPresence presence, uint64_t tableChanges, uint64_t nowMs);
    uint64_t msToNext(uint64_t nowMs) const;
    // The wall clock reads `utcMs` at the loop's `nowMs`.
    void wallClockIs(int64_t utcMs, uint64_t nowMs) { clock.wallClockIs(utcMs, nowMs); }

    // The stations the other nodes told of, in all.
    std::size_t remoteStations() const { return roster.remoteStations(); }
    using RemoteNode = NodeRoster::RemoteNode;
    const std::map<std::string, RemoteNode>& remoteNodes() const { return roster.all(); }
    ClusterQueues::State state() const {
        return queues != nullptr ? queues->state() : ClusterQueues::State::Connecting;
    }
    ClusterQueues::Counts counts() const {
        return queues != nullptr ? queues->counts() : ClusterQueues::Counts{};
    }
    uint64_t duplicates() const { return gate.duplicates(); }
    // Messages of nodes beyond MOST_NODES.
    uint64_t nodesRefused() const { return gate.nodesRefused(); }
    // Messages from another connection that named this node.
    uint64_t ownNameRefused() const { return gate.ownNameRefused(); }

  private:
    // Says what the gate answered and keeps the roster in step with whom it admits; true when
    // the message passed.
    bool heed(const BusGate::Verdict& verdict, const std::string& node, uint64_t nowMs);
    void logStateChanges();
    void reportDrops();

    ClusterQueues* queues;
    std::string node_;
    std::string roomName;
    LoopUtcClock clock;
    uint64_t nextSequence;
    ClaimNumbers claims;
    BusGate gate;
    NodeRoster roster;
    bool everConnected = false;
    bool presenceWanted = false;
    std::optional<uint64_t> presenceSentMs;
    uint64_t presenceTableChanges = 0;
    // How far advance() has told of the roster's changes.
    uint64_t rosterChangesSeen = 0;
    uint64_t lastPruneMs = 0;
    ClusterQueues::Counts reported;
};
