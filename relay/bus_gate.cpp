#include "relay/bus_gate.h"

#include <functional>
#include <string_view>

#include "network/protocol.h"
#include "relay/floor.h"

BusGate::BusGate(std::string ownNode_, const std::vector<std::string>& knownNodes_)
    : ownNode(std::move(ownNode_)), knownNodes(knownNodes_.begin(), knownNodes_.end()) {}

BusGate::Verdict BusGate::frame(const ClusterFrame& frame, int64_t nowUtcMs, uint64_t nowMs) {
    Verdict verdict;
    Node* const node = admit(frame.node, true, nowMs, verdict);
    if (node == nullptr) {
        return verdict;
    }
    // The same message again under a new number is a replay: dropped before it moves the
    // transmission on or spends the node's rate. The same bytes at another time are not: a
    // gateway may send frames of silence without numbering them, and two overs may begin
    // alike.
    const std::size_t bytes =
        std::hash<std::string_view>{}(std::string_view(
            reinterpret_cast<const char*>(frame.frame.data()), frame.frame.size())) ^
        (std::hash<uint64_t>{}(frame.transmissionId) * 31) ^ std::hash<int64_t>{}(frame.sentUtcMs);
    Run* const run = node->seen.contains(frame.sequence) || node->bytesSeen.contains(bytes)
                         ? nullptr
                         : runOf(*node, frame);
    if (run == nullptr) {
        ++duplicates_;
        verdict.kind = Verdict::Kind::Repeat;
        return verdict;
    }
    if (!node->frames.take(FRAMES_PER_SECOND, 2 * FRAMES_PER_SECOND, nowMs)) {
        verdict.kind = Verdict::Kind::OverRate;
        return verdict;
    }
    noteSeen(*node, frame.sequence, bytes);
    node->lastActiveMs = nowMs;
    // The same rules as for a source of this node's: a claimed start far from this clock is
    // no start a talker could have had, and one that would hold the floor against everyone.
    if (run->ended || nowMs - run->lastMs > Floor::SILENCE_MS) {
        const bool plausible = frame.startedUtcMs >= nowUtcMs - STARTED_SKEW_MS &&
                               frame.startedUtcMs <= nowUtcMs + STARTED_SKEW_MS;
        run->startedUtcMs = plausible ? frame.startedUtcMs : nowUtcMs;
    }
    run->lastMs = nowMs;
    run->ended = (frame.frame[ysf::CONTROL_OFFSET] & ysf::END_OF_TRANSMISSION_BIT) != 0;
    verdict.claim = ClusterFloor::Claim{frame.node, frame.transmissionId, run->startedUtcMs};
    return verdict;
}

BusGate::Verdict BusGate::presence(const std::string& node, uint64_t nowMs) {
    Verdict verdict;
    admit(node, false, nowMs, verdict);
    return verdict;
}

void BusGate::forget(const std::string& node) {
    const auto found = nodes.find(node);
    if (found != nodes.end()) {
        unknownNodes -= found->second.known ? 0U : 1U;
        nodes.erase(found);
    }
}

BusGate::Node* BusGate::admit(const std::string& name, bool active, uint64_t nowMs,
                              Verdict& verdict) {
    if (name == ownNode) {
        ++ownNameRefused_;
        verdict.kind = Verdict::Kind::OwnName;
        return nullptr;
    }
    auto found = nodes.find(name);
    if (found != nodes.end()) {
        return &found->second;
    }
    const bool known = knownNodes.contains(name);
    if (!known && unknownNodes >= MOST_NODES) {
        verdict.madeWayFor = active ? dropAnIdleNode(nowMs) : std::nullopt;
        if (!verdict.madeWayFor) {
            ++nodesRefused_;
            verdict.kind = Verdict::Kind::TooManyNodes;
            return nullptr;
        }
    }
    Node& node = nodes[name];
    node.known = known;
    node.lastActiveMs = nowMs;
    node.frames = TokenBucket(2 * FRAMES_PER_SECOND, nowMs);
    unknownNodes += known ? 0U : 1U;
    verdict.joined = true;
    return &node;
}

std::optional<std::string> BusGate::dropAnIdleNode(uint64_t nowMs) {
    auto idlest = nodes.end();
    for (auto node = nodes.begin(); node != nodes.end(); ++node) {
        if (!node->second.known && nowMs - node->second.lastActiveMs >= IDLE_NODE_MS &&
            (idlest == nodes.end() || node->second.lastActiveMs < idlest->second.lastActiveMs)) {
            idlest = node;
        }
    }
    if (idlest == nodes.end()) {
        return std::nullopt;
    }
    std::string name = idlest->first;
    forget(name);
    return name;
}

BusGate::Run* BusGate::runOf(Node& node, const ClusterFrame& frame) {
    for (Run& run : node.runs) {
        if (run.id == frame.transmissionId) {
            if (frame.sequence <= run.lastSequence) {
                return nullptr;
            }
            run.lastSequence = frame.sequence;
            return &run;
        }
    }
    // A transmission new here: its first frame starts its run.
    Run& run = node.runs.emplace_back(Run{frame.transmissionId, 0, 0, true, frame.sequence});
    if (node.runs.size() > TRANSMISSIONS_KEPT) {
        node.runs.pop_front();
    }
    return &run;
}

void BusGate::noteSeen(Node& node, uint64_t sequence, std::size_t bytes) {
    node.seen.insert(sequence);
    node.bytesSeen.insert(bytes);
    node.order.emplace_back(sequence, bytes);
    if (node.order.size() > SEQUENCES_KEPT) {
        node.seen.erase(node.order.front().first);
        node.bytesSeen.erase(node.order.front().second);
        node.order.pop_front();
    }
}
