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
// queues. Whoever reaches the bus can speak on it, so what another node says is bounded and
// judged here. It numbers the transmissions of this node's sources and the frames it hands to
// the bus, takes the other nodes' frames from the bus (never one naming this node, never one
// twice, by its sequence or, under a new sequence, as the same frame of its transmission sent
// at the same time, among the node's last SEQUENCES_KEPT; never one whose
// sequence does not move its transmission forward, a replay; at most
// FRAMES_PER_SECOND a node, twice that saved up, so that a node that floods cannot keep the
// room's talkers off) and judges each one's transmission by its frames as they arrive here
// (Floor::SILENCE_MS, end frames), its claimed start taken as now when it is more than
// STARTED_SKEW_MS from this node's clock. It keeps what each node last said of its stations, at
// most the admission's stations a node and ROOM_STATIONS_LISTED in all (a node silent for
// NODE_TIMEOUT_MS is forgotten; at most MOST_NODES besides the known ones are admitted, and a
// node that brought no frame for IDLE_NODE_MS makes way for a newcomer that brings one: what a
// node does counts, not what it claims, since any client of the bus can claim stations),
// says when this node's presence is due and logs the bus's changes of state. Its UTC stamps
// follow the wall clock that the shell tells it of (wallClockIs), so a clock set late at boot is
// followed within that period. A node's frames stand in a record of their own, like a
// station's, at an address of the discard-only prefix 100::/64 that no station can send from;
// each of its radio callsigns has an address there too, for the talk time-out.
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
    static constexpr int64_t STARTED_SKEW_MS = 2000;
    static constexpr uint64_t IDLE_NODE_MS = 60000;
    // A node's stations kept when MaxStations sets no cap: about what fits in one message.
    static constexpr std::size_t DEFAULT_STATIONS_PER_NODE = 14000;
    // The other nodes' stations listed in all: a few MiB, however many nodes claim how many.
    static constexpr std::size_t ROOM_STATIONS_LISTED = 20000;

    // `queues` null: off. Sequence numbers and transmission numbers start from the start time,
    // so that they keep counting up across restarts.
    ClusterMember(ClusterQueues* queues, std::string node, std::string room, int64_t startedUtcMs,
                  ClusterAdmission admission = {});

    bool on() const { return queues != nullptr; }
    const std::string& node() const { return node_; }
    const std::string& room() const { return roomName; }

    // The transmission that a frame of this node's `source` belongs to: the source's last one
    // while its frames come at most Floor::SILENCE_MS apart and none had the end bit, else a
    // new one starting now.
    ClusterFloor::Claim claimOf(const Endpoint& source, bool endOfTransmission, uint64_t nowMs);
    // Hands a frame of this node's to the bus, relayed in `room` (none: the home room).
    void send(std::span<const uint8_t> frame, const ClusterFloor::Claim& claim,
              std::optional<uint8_t> room, uint64_t nowMs);

    // The next frame of another node, the presence messages before it taken on the way.
    std::optional<ClusterFrame> take(uint64_t nowMs);
    bool mayWait() const { return queues != nullptr && queues->inboundWaiting(); }
    // The claim of `frame` on the floor as judged here, when it came from another node admitted
    // to the room, is no repeat and no replay and is within its node's rate; it is noted as
    // seen.
    std::optional<ClusterFloor::Claim> accept(const ClusterFrame& frame, uint64_t nowMs);
    void notePresence(const std::shared_ptr<const ClusterPresence>& presence, uint64_t nowMs);

    // The record that stands for `node`'s stations.
    const SenderName& peerOf(const std::string& node);
    // The node whose record sends from `endpoint`, or null.
    const std::string* nodeAt(const Endpoint& endpoint) const;
    // Where the talk time-out knows the radio user `callsign` (bare) of `node`'s frames.
    Endpoint talkerOf(const std::string& node, const std::string& callsign) const;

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
    std::size_t remoteStations() const;
    struct RemoteNode {
        // Its stations as kept here, for the status: the list and the count cut to the bounds.
        std::shared_ptr<const std::vector<RoomStation>> stations =
            std::make_shared<const std::vector<RoomStation>>();
        uint64_t stationCount = 0;
        uint64_t lastSeenMs = 0;
        // When it last brought a frame, or joined.
        uint64_t lastActiveMs = 0;
        bool known = false;
        SenderName peer;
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
    // Messages from another connection that named this node.
    uint64_t ownNameRefused() const { return ownNameRefused_; }

  private:
    // A transmission as heard here: of this node's source, or of another node's number.
    struct Run {
        uint64_t id = 0;
        int64_t startedUtcMs = 0;
        uint64_t lastMs = 0;
        bool ended = false;
        uint64_t lastSequence = 0;
    };
    // The sequences and the bytes of a node's last SEQUENCES_KEPT frames taken.
    struct NodeFrames {
        std::deque<std::pair<uint64_t, std::size_t>> order;
        std::unordered_set<uint64_t> seen;
        std::unordered_set<std::size_t> bytesSeen;
        // The node's latest transmissions, oldest first.
        std::deque<Run> runs;
    };
    // The run of `frame`'s transmission, or null when its sequence does not move it forward.
    static Run* runOf(NodeFrames& frames, const ClusterFrame& frame);
    // Whether a message names this node: then it came from another connection (the bus echoes
    // nothing back), and is refused.
    bool namesThisNode(const std::string& name);
    // The node of that name, noted as heard now and, when `active`, as having brought something;
    // null when it would be one too many.
    RemoteNode* nodeNamed(const std::string& name, bool active, uint64_t nowMs);
    // Makes way for an active newcomer: forgets the node admitted for longest among those idle
    // for IDLE_NODE_MS. False when none is.
    bool dropAnIdleNode(uint64_t nowMs);
    void forget(std::map<std::string, RemoteNode>::iterator remote);
    // Keeps what `presence` says in `remote`: its list and count cut to the bounds, the other
    // nodes' lists counted.
    void keep(RemoteNode& remote, const ClusterPresence& presence) const;
    void logStateChanges();
    void reportDrops();
    int64_t utcMs(uint64_t loopMs) const { return clock.utcMs(loopMs); }

    ClusterQueues* queues;
    std::string node_;
    std::string roomName;
    LoopUtcClock clock;
    uint64_t nextSequence;
    uint64_t nextTransmission;
    std::unordered_map<Endpoint, Run, EndpointHash> runs;
    std::unordered_map<std::string, NodeFrames> sequences;
    std::map<std::string, RemoteNode> nodes;
    std::size_t stationsPerNode;
    std::unordered_set<std::string> knownNodes;
    std::size_t unknownNodes = 0;
    uint32_t nextPeerNumber = 1;
    uint64_t duplicates_ = 0;
    uint64_t nodesRefused_ = 0;
    uint64_t ownNameRefused_ = 0;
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
