#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "federation/cluster_message.h"
#include "federation/cluster_queues.h"
#include "network/endpoint.h"
#include "policy/rate_limits.h"
#include "relay/cluster_floor.h"
#include "relay/linked_station.h"

// This node's part in a room spread over several nodes, on the loop's thread; off without
// queues. It numbers the transmissions of this node's sources and the frames it hands to the
// bus, takes the other nodes' frames from the bus (never this node's own, never one twice, never
// one whose sequence does not move its transmission forward, a replay; at most
// FRAMES_PER_SECOND a node, twice that saved up, so that a node that floods cannot keep the
// room's talkers off),
// keeps what each node last said of its stations (a node silent for NODE_TIMEOUT_MS is
// forgotten; at most MOST_NODES are known, the messages of more are refused and counted), says
// when this node's presence is due and logs the bus's changes of state. Its UTC stamps follow
// the wall clock that the shell tells it of (wallClockIs), so a clock set late at boot is
// followed within that period. A node's frames stand in a record of their own, like a
// station's, at an address of the discard-only prefix 100::/64 that no station can send from.
class ClusterMember {
  public:
    static constexpr uint64_t PRESENCE_PERIOD_MS = 10000;
    // A changed list waits at least this long after the last, so that a churning table costs
    // one list a second.
    static constexpr uint64_t PRESENCE_SPACING_MS = 1000;
    static constexpr uint64_t NODE_TIMEOUT_MS = 30000;
    static constexpr std::size_t SEQUENCES_KEPT = 1024;
    static constexpr std::size_t MOST_NODES = 64;
    static constexpr uint32_t FRAMES_PER_SECOND = 50;
    // The transmissions of a node whose last sequence is kept.
    static constexpr std::size_t TRANSMISSIONS_KEPT = 16;

    // `queues` null: off. Sequence numbers and transmission numbers start from the start time,
    // so that they keep counting up across restarts.
    ClusterMember(ClusterQueues* queues, std::string node, std::string room, int64_t startedUtcMs);

    bool on() const { return queues != nullptr; }
    const std::string& node() const { return node_; }
    const std::string& room() const { return roomName; }

    // The transmission that a frame of this node's `source` belongs to: the source's last one
    // while its frames come at most Floor::SILENCE_MS apart and none had the end bit, else a
    // new one starting now.
    ClusterFloor::Claim claimOf(const Endpoint& source, bool endOfTransmission, uint64_t nowMs);
    // Hands a frame of this node's to the bus.
    void send(std::span<const uint8_t> frame, const ClusterFloor::Claim& claim, uint64_t nowMs);

    // The next frame of another node, the presence messages before it taken on the way.
    std::optional<ClusterFrame> take(uint64_t nowMs);
    bool mayWait() const { return queues != nullptr && queues->inboundWaiting(); }
    // Whether `frame` came from another node, is no repeat and is noted as seen.
    bool accept(const ClusterFrame& frame, uint64_t nowMs);
    void notePresence(std::shared_ptr<const ClusterPresence> presence, uint64_t nowMs);

    // The record that stands for `node`'s stations.
    const LinkedStation& peerOf(const std::string& node);
    // The node whose record sends from `endpoint`, or null.
    const std::string* nodeAt(const Endpoint& endpoint) const;

    // Every pass: logs the bus's changes of state, forgets nodes gone silent. True when the
    // room's view changed (a node came, went or told its stations anew).
    bool advance(uint64_t nowMs);
    // Whether this node's list of stations should go out now; `tableChanges` counts the
    // table's links and removals.
    bool presenceDue(uint64_t tableChanges, uint64_t nowMs) const;
    void sendPresence(ClusterPresence presence, uint64_t tableChanges, uint64_t nowMs);
    uint64_t msToNext(uint64_t nowMs) const;
    // The wall clock reads `utcMs` at the loop's `nowMs`.
    void wallClockIs(int64_t utcMs, uint64_t nowMs) {
        clockOffsetMs = utcMs - static_cast<int64_t>(nowMs);
    }

    // The stations the other nodes told of, in all.
    std::size_t remoteStations() const;
    struct RemoteNode {
        std::shared_ptr<const ClusterPresence> presence;
        uint64_t lastSeenMs = 0;
        LinkedStation peer;
        TokenBucket frames;
    };
    const std::map<std::string, RemoteNode>& remoteNodes() const { return nodes; }
    ClusterQueues::State state() const {
        return queues != nullptr ? queues->state() : ClusterQueues::State::Connecting;
    }
    ClusterQueues::Counts counts() const {
        return queues != nullptr ? queues->counts() : ClusterQueues::Counts{};
    }
    uint64_t duplicates() const { return duplicates_; }
    // Messages of nodes beyond MOST_NODES.
    uint64_t nodesRefused() const { return nodesRefused_; }

  private:
    struct Run {
        uint64_t id = 0;
        int64_t startedUtcMs = 0;
        uint64_t lastMs = 0;
        bool ended = false;
    };
    struct SeenSequences {
        std::deque<uint64_t> order;
        std::unordered_set<uint64_t> seen;
        // The last sequence of each of the node's latest transmissions, oldest first.
        std::deque<std::pair<uint64_t, uint64_t>> lastOfTransmission;
    };
    // Whether a frame's sequence moves its transmission forward; notes it when it does.
    static bool movesForward(SeenSequences& seen, const ClusterFrame& frame);
    // The node of that name, noted as heard now; null when it would be one too many.
    RemoteNode* nodeNamed(const std::string& name, uint64_t nowMs);
    void logStateChanges();
    void reportDrops();
    int64_t utcMs(uint64_t loopMs) const { return clockOffsetMs + static_cast<int64_t>(loopMs); }

    ClusterQueues* queues;
    std::string node_;
    std::string roomName;
    int64_t clockOffsetMs;
    uint64_t nextSequence;
    uint64_t nextTransmission;
    std::unordered_map<Endpoint, Run, EndpointHash> runs;
    std::unordered_map<std::string, SeenSequences> sequences;
    std::map<std::string, RemoteNode> nodes;
    uint32_t nextPeerNumber = 1;
    uint64_t duplicates_ = 0;
    uint64_t nodesRefused_ = 0;
    bool everConnected = false;
    bool presenceWanted = false;
    std::optional<uint64_t> presenceSentMs;
    uint64_t presenceTableChanges = 0;
    // Counts the changes of the other nodes' view, and how far advance() has told of them.
    uint64_t viewChanges = 0;
    uint64_t viewChangesSeen = 0;
    uint64_t lastPruneMs = 0;
    ClusterQueues::Counts reported;
};
