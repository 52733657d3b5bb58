#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "federation/cluster_message.h"
#include "policy/rate_limits.h"
#include "relay/cluster_floor.h"

// Which of the other nodes' messages a room spread over nodes takes. Whoever reaches the bus
// can speak on it, so the gate judges each message and answers a verdict; it says nothing and
// sends nothing. A message that names this node came from another connection (the bus echoes
// nothing back) and is refused. At most MOST_NODES nodes besides the known ones are admitted;
// when the room is full, a node that brought no frame for IDLE_NODE_MS makes way for a newcomer
// that brings one (what a node does counts, not what it claims: any client of the bus can claim
// stations). A frame is taken never twice, by its sequence or, under a new sequence, as the
// same frame of its transmission sent at the same time, among the node's last SEQUENCES_KEPT;
// never when its sequence does not move its transmission forward (a replay); at most
// FRAMES_PER_SECOND a node, twice that saved up, so that a node that floods cannot keep the
// room's talkers off. Each frame taken is judged by its transmission's frames as they arrive
// here (Floor::SILENCE_MS, end frames), its claimed start taken as now when it is more than
// STARTED_SKEW_MS from this node's clock.
class BusGate {
  public:
    static constexpr std::size_t MOST_NODES = 64;
    static constexpr uint64_t IDLE_NODE_MS = 60000;
    static constexpr std::size_t SEQUENCES_KEPT = 1024;
    // The transmissions of a node whose last sequence is kept.
    static constexpr std::size_t TRANSMISSIONS_KEPT = 16;
    static constexpr uint32_t FRAMES_PER_SECOND = 50;
    static constexpr int64_t STARTED_SKEW_MS = 2000;

    struct Verdict {
        enum class Kind {
            Pass,
            OwnName,       // it names this node
            TooManyNodes,  // its node would be one too many
            Repeat,        // a frame taken before, or a replay
            OverRate,      // a frame over its node's rate
        };
        Kind kind = Kind::Pass;
        // A frame that passed: its claim on the floor as judged here.
        ClusterFloor::Claim claim;
        // Its node was admitted to the room by this message.
        bool joined = false;
        // The idle node that made way for it, forgotten now.
        std::optional<std::string> madeWayFor;
    };

    BusGate(std::string ownNode_, const std::vector<std::string>& knownNodes_);

    // A frame of another node at `nowMs`, this node's UTC clock reading `nowUtcMs`.
    Verdict frame(const ClusterFrame& frame, int64_t nowUtcMs, uint64_t nowMs);
    // A presence message of `node`: it may keep an admitted node's list, but neither keeps the
    // node in the room nor lets it in when the room is full.
    Verdict presence(const std::string& node, uint64_t nowMs);
    // The node left the room (it went silent): it is admitted anew if it comes back.
    void forget(const std::string& node);

    bool admitted(const std::string& node) const { return nodes.contains(node); }
    uint64_t duplicates() const { return duplicates_; }
    // Messages of nodes beyond MOST_NODES.
    uint64_t nodesRefused() const { return nodesRefused_; }
    // Messages from another connection that named this node.
    uint64_t ownNameRefused() const { return ownNameRefused_; }

  private:
    // A transmission of a node's, as heard here.
    struct Run {
        uint64_t id = 0;
        int64_t startedUtcMs = 0;
        uint64_t lastMs = 0;
        bool ended = false;
        uint64_t lastSequence = 0;
    };
    struct Node {
        bool known = false;
        // When it last brought a frame, or joined.
        uint64_t lastActiveMs = 0;
        TokenBucket frames;
        // The sequences and the bytes of its last SEQUENCES_KEPT frames taken.
        std::deque<std::pair<uint64_t, std::size_t>> order;
        std::unordered_set<uint64_t> seen;
        std::unordered_set<std::size_t> bytesSeen;
        // Its latest transmissions, oldest first.
        std::deque<Run> runs;
    };
    // The admitted node of that name, admitted now if it may be (`active`: it brought a
    // frame); null when it would be one too many.
    Node* admit(const std::string& name, bool active, uint64_t nowMs, Verdict& verdict);
    // Forgets the node admitted for longest among those idle for IDLE_NODE_MS, if any.
    std::optional<std::string> dropAnIdleNode(uint64_t nowMs);
    // The run of `frame`'s transmission, or null when its sequence does not move it forward.
    static Run* runOf(Node& node, const ClusterFrame& frame);
    static void noteSeen(Node& node, uint64_t sequence, std::size_t bytes);

    std::string ownNode;
    std::unordered_set<std::string> knownNodes;
    std::map<std::string, Node> nodes;
    std::size_t unknownNodes = 0;
    uint64_t duplicates_ = 0;
    uint64_t nodesRefused_ = 0;
    uint64_t ownNameRefused_ = 0;
};
