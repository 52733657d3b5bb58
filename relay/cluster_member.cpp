#include "relay/cluster_member.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

#include "network/packets.h"
#include "relay/floor.h"
#include "support/log.h"

ClusterMember::ClusterMember(ClusterQueues* queues_, std::string node, std::string room,
                             int64_t startedUtcMs_, ClusterAdmission admission)
    : queues(queues_),
      node_(std::move(node)),
      roomName(std::move(room)),
      clock(startedUtcMs_),
      nextSequence(static_cast<uint64_t>(std::max<int64_t>(startedUtcMs_, 0)) * 1000),
      nextTransmission(nextSequence),
      stationsPerNode(admission.stationsPerNode != 0 ? admission.stationsPerNode
                                                     : DEFAULT_STATIONS_PER_NODE),
      knownNodes(admission.knownNodes.begin(), admission.knownNodes.end()) {}

ClusterFloor::Claim ClusterMember::claimOf(const Endpoint& source, bool endOfTransmission,
                                           uint64_t nowMs) {
    Run& run = runs[source];
    if (run.id == 0 || run.ended || nowMs - run.lastMs > Floor::SILENCE_MS) {
        run.id = ++nextTransmission;
        run.startedUtcMs = utcMs(nowMs);
    }
    run.lastMs = nowMs;
    run.ended = endOfTransmission;
    return ClusterFloor::Claim{node_, run.id, run.startedUtcMs};
}

void ClusterMember::send(std::span<const uint8_t> frame, const ClusterFloor::Claim& claim,
                         std::optional<uint8_t> room, uint64_t nowMs) {
    ClusterFrame message;
    message.node = node_;
    message.room = room;
    message.transmissionId = claim.transmissionId;
    message.sequence = ++nextSequence;
    message.sentUtcMs = utcMs(nowMs);
    message.startedUtcMs = claim.startedUtcMs;
    std::copy_n(frame.begin(), message.frame.size(), message.frame.begin());
    queues->offerFrame(message);
}

std::optional<ClusterFrame> ClusterMember::take(uint64_t nowMs) {
    // A bound, so that a burst of presence messages cannot hold the pass up.
    for (int message = 0; message < 8 && queues != nullptr; ++message) {
        auto inbound = queues->takeInbound();
        if (!inbound) {
            return std::nullopt;
        }
        if (inbound->presence) {
            notePresence(inbound->presence, nowMs);
        } else if (inbound->frame) {
            if (const auto claim = accept(*inbound->frame, nowMs)) {
                inbound->frame->startedUtcMs = claim->startedUtcMs;
                return std::move(inbound->frame);
            }
        }
    }
    return std::nullopt;
}

std::optional<ClusterFloor::Claim> ClusterMember::accept(const ClusterFrame& frame,
                                                         uint64_t nowMs) {
    if (namesThisNode(frame.node)) {
        return std::nullopt;
    }
    RemoteNode* const remote = nodeNamed(frame.node, true, nowMs);
    if (remote == nullptr) {
        return std::nullopt;
    }
    NodeFrames& frames = sequences[frame.node];
    // The same message again under a new number is a replay: dropped before it moves the
    // transmission on or spends the node's rate. The same bytes at another time are not: a
    // gateway may send frames of silence without numbering them, and two overs may begin
    // alike.
    const std::size_t bytes =
        std::hash<std::string_view>{}(std::string_view(
            reinterpret_cast<const char*>(frame.frame.data()), frame.frame.size())) ^
        (std::hash<uint64_t>{}(frame.transmissionId) * 31) ^ std::hash<int64_t>{}(frame.sentUtcMs);
    Run* const run = frames.seen.contains(frame.sequence) || frames.bytesSeen.contains(bytes)
                         ? nullptr
                         : runOf(frames, frame);
    if (run == nullptr) {
        ++duplicates_;
        return std::nullopt;
    }
    if (!remote->frames.take(FRAMES_PER_SECOND, 2 * FRAMES_PER_SECOND, nowMs)) {
        logWriteLimited(LOG_WARNING,
                        "Cluster: dropping frames from node %s over its rate limit of %u a second",
                        frame.node.c_str(), FRAMES_PER_SECOND);
        return std::nullopt;
    }
    frames.seen.insert(frame.sequence);
    frames.bytesSeen.insert(bytes);
    frames.order.emplace_back(frame.sequence, bytes);
    if (frames.order.size() > SEQUENCES_KEPT) {
        frames.seen.erase(frames.order.front().first);
        frames.bytesSeen.erase(frames.order.front().second);
        frames.order.pop_front();
    }
    remote->lastActiveMs = nowMs;
    // The same rules as for a source of this node's: a claimed start far from this clock is
    // no start a talker could have had, and one that would hold the floor against everyone.
    if (run->ended || nowMs - run->lastMs > Floor::SILENCE_MS) {
        const int64_t now = utcMs(nowMs);
        const bool plausible = frame.startedUtcMs >= now - STARTED_SKEW_MS &&
                               frame.startedUtcMs <= now + STARTED_SKEW_MS;
        run->startedUtcMs = plausible ? frame.startedUtcMs : now;
    }
    run->lastMs = nowMs;
    run->ended = (frame.frame[ysf::CONTROL_OFFSET] & ysf::END_OF_TRANSMISSION_BIT) != 0;
    return ClusterFloor::Claim{frame.node, frame.transmissionId, run->startedUtcMs};
}

void ClusterMember::notePresence(const std::shared_ptr<const ClusterPresence>& presence,
                                 uint64_t nowMs) {
    if (namesThisNode(presence->node)) {
        return;
    }
    // What a node says of its stations is a claim anyone on the bus can make: it neither keeps
    // the node in the room nor lets it in when the room is full; only its frames do.
    RemoteNode* remote = nodeNamed(presence->node, false, nowMs);
    if (remote == nullptr) {
        return;
    }
    keep(*remote, *presence);
    ++viewChanges;
}

void ClusterMember::keep(RemoteNode& remote, const ClusterPresence& presence) const {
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
}

ClusterMember::Run* ClusterMember::runOf(NodeFrames& frames, const ClusterFrame& frame) {
    for (Run& run : frames.runs) {
        if (run.id == frame.transmissionId) {
            if (frame.sequence <= run.lastSequence) {
                return nullptr;
            }
            run.lastSequence = frame.sequence;
            return &run;
        }
    }
    // A transmission new here: its first frame starts its run.
    Run& run = frames.runs.emplace_back(Run{frame.transmissionId, 0, 0, true, frame.sequence});
    if (frames.runs.size() > TRANSMISSIONS_KEPT) {
        frames.runs.pop_front();
    }
    return &run;
}

bool ClusterMember::namesThisNode(const std::string& name) {
    if (name != node_) {
        return false;
    }
    ++ownNameRefused_;
    logWriteLimited(LOG_WARNING,
                    "Cluster: refusing messages from another connection in the name of this "
                    "node, %s: give every node its own Node",
                    name.c_str());
    return true;
}

ClusterMember::RemoteNode* ClusterMember::nodeNamed(const std::string& name, bool active,
                                                    uint64_t nowMs) {
    auto found = nodes.find(name);
    if (found == nodes.end()) {
        const bool known = knownNodes.contains(name);
        if (!known && unknownNodes >= MOST_NODES && !(active && dropAnIdleNode(nowMs))) {
            ++nodesRefused_;
            logWriteLimited(LOG_WARNING,
                            "Cluster: refusing the messages of more than %zu nodes in the room",
                            MOST_NODES);
            return nullptr;
        }
        found = nodes.try_emplace(name).first;
        RemoteNode& remote = found->second;
        remote.known = known;
        unknownNodes += known ? 0U : 1U;
        remote.lastActiveMs = nowMs;
        logWrite(LOG_INFO, "Cluster: node %s joined the room", name.c_str());
        ++viewChanges;
        // So that the newcomer hears of this node's stations now, not in up to 10 s.
        presenceWanted = true;
        remote.frames = TokenBucket(2 * FRAMES_PER_SECOND, nowMs);
        // 100::/64 is for discarding only (RFC 6666): no station can send from it.
        remote.peer.endpoint.address[0] = 0x01;
        for (std::size_t byte = 0; byte < 4; ++byte) {
            remote.peer.endpoint.address[15 - byte] =
                static_cast<uint8_t>(nextPeerNumber >> (8 * byte));
        }
        ++nextPeerNumber;
        const std::string field = ysf::fixedWidth(name, ysf::CALLSIGN_LENGTH);
        std::copy(field.begin(), field.end(), remote.peer.callsign.begin());
    }
    found->second.lastSeenMs = nowMs;
    return &found->second;
}

bool ClusterMember::dropAnIdleNode(uint64_t nowMs) {
    auto idlest = nodes.end();
    for (auto remote = nodes.begin(); remote != nodes.end(); ++remote) {
        if (!remote->second.known && nowMs - remote->second.lastActiveMs >= IDLE_NODE_MS &&
            (idlest == nodes.end() || remote->second.lastActiveMs < idlest->second.lastActiveMs)) {
            idlest = remote;
        }
    }
    if (idlest == nodes.end()) {
        return false;
    }
    logWriteLimited(LOG_INFO,
                    "Cluster: node %s made way for another: neither a frame nor a station from "
                    "it for %llu s",
                    idlest->first.c_str(), static_cast<unsigned long long>(IDLE_NODE_MS / 1000));
    forget(idlest);
    return true;
}

void ClusterMember::forget(std::map<std::string, RemoteNode>::iterator remote) {
    sequences.erase(remote->first);
    unknownNodes -= remote->second.known ? 0U : 1U;
    nodes.erase(remote);
    ++viewChanges;
}

const SenderName& ClusterMember::peerOf(const std::string& node) {
    return nodes.at(node).peer;
}

Endpoint ClusterMember::talkerOf(const std::string& node, const std::string& callsign) const {
    Endpoint talker = nodes.at(node).peer.endpoint;
    // The callsign's place among the node's 2^64 addresses.
    const uint64_t hash = std::hash<std::string>{}(callsign);
    for (std::size_t byte = 0; byte < 8; ++byte) {
        talker.address[4 + byte] = static_cast<uint8_t>(hash >> (8 * byte));
    }
    return talker;
}

const std::string* ClusterMember::nodeAt(const Endpoint& endpoint) const {
    for (const auto& [name, remote] : nodes) {
        if (remote.peer.endpoint == endpoint) {
            return &name;
        }
    }
    return nullptr;
}

bool ClusterMember::advance(uint64_t nowMs) {
    if (queues == nullptr) {
        return false;
    }
    logStateChanges();
    if (nowMs - lastPruneMs >= 1000) {
        lastPruneMs = nowMs;
        for (auto remote = nodes.begin(); remote != nodes.end();) {
            if (nowMs - remote->second.lastSeenMs > NODE_TIMEOUT_MS) {
                logWrite(LOG_INFO, "Cluster: node %s silent for %llu s, dropped from the room",
                         remote->first.c_str(),
                         static_cast<unsigned long long>(NODE_TIMEOUT_MS / 1000));
                forget(remote++);
            } else {
                ++remote;
            }
        }
        std::erase_if(runs, [nowMs](const auto& entry) {
            return nowMs - entry.second.lastMs > ysf::WATCHDOG_MS;
        });
        reportDrops();
    }
    const bool changed = viewChanges != viewChangesSeen;
    viewChangesSeen = viewChanges;
    return changed;
}

bool ClusterMember::presenceDue(uint64_t tableChanges, uint64_t nowMs) const {
    if (queues == nullptr || queues->state() != ClusterQueues::State::Connected) {
        return false;
    }
    if (!presenceSentMs) {
        return true;
    }
    const uint64_t since = nowMs - *presenceSentMs;
    return since >= PRESENCE_PERIOD_MS ||
           ((presenceWanted || tableChanges != presenceTableChanges) &&
            since >= PRESENCE_SPACING_MS);
}

void ClusterMember::sendPresence(ClusterPresence presence, uint64_t tableChanges, uint64_t nowMs) {
    presence.node = node_;
    presence.sentUtcMs = utcMs(nowMs);
    queues->offerPresence(std::make_shared<const ClusterPresence>(std::move(presence)));
    presenceSentMs = nowMs;
    presenceTableChanges = tableChanges;
    presenceWanted = false;
}

uint64_t ClusterMember::msToNext(uint64_t nowMs) const {
    if (queues == nullptr) {
        return UINT64_MAX;
    }
    const uint64_t sincePrune = nowMs - lastPruneMs;
    uint64_t soonest = sincePrune >= 1000 ? 0 : 1000 - sincePrune;
    if (presenceSentMs && queues->state() == ClusterQueues::State::Connected) {
        const uint64_t since = nowMs - *presenceSentMs;
        soonest = std::min(soonest, since >= PRESENCE_PERIOD_MS ? 0 : PRESENCE_PERIOD_MS - since);
    }
    return soonest;
}

std::size_t ClusterMember::remoteStations() const {
    std::size_t count = 0;
    for (const auto& [name, remote] : nodes) {
        count += remote.stationCount;
    }
    return count;
}

void ClusterMember::logStateChanges() {
    while (auto change = queues->takeStateChange()) {
        switch (change->state) {
            case ClusterQueues::State::Connected:
                logWrite(LOG_WARNING,
                         everConnected ? "Cluster: reconnected to %s" : "Cluster: connected to %s",
                         change->server.c_str());
                everConnected = true;
                // The others may have forgotten this node meanwhile: a presence at once.
                presenceSentMs.reset();
                break;
            case ClusterQueues::State::Lost:
                logWrite(LOG_WARNING,
                         "Cluster: lost %s: serving this node's stations and trying again",
                         change->server.c_str());
                break;
            case ClusterQueues::State::Unreachable:
                if (!change->problem.empty()) {
                    logWrite(LOG_WARNING,
                             "Cluster: cannot use the bus (%s): serving this node's stations "
                             "only",
                             change->problem.c_str());
                } else {
                    logWrite(LOG_WARNING,
                             "Cluster: cannot reach %s: serving this node's stations and "
                             "trying again",
                             change->server.c_str());
                }
                break;
            case ClusterQueues::State::Connecting:
                break;
        }
    }
}

void ClusterMember::reportDrops() {
    const ClusterQueues::Counts now = queues->counts();
    if (now.droppedIn != reported.droppedIn) {
        logWriteLimited(LOG_WARNING,
                        "Cluster: %llu frames from the bus dropped: the loop fell behind",
                        static_cast<unsigned long long>(now.droppedIn - reported.droppedIn));
    }
    if (now.rejected != reported.rejected) {
        logWriteLimited(LOG_WARNING, "Cluster: %llu malformed messages from the bus dropped",
                        static_cast<unsigned long long>(now.rejected - reported.rejected));
    }
    if (now.tooLong != reported.tooLong) {
        logWriteLimited(LOG_WARNING,
                        "Cluster: %llu presence messages refused: longer than a node of "
                        "MaxStations stations sends",
                        static_cast<unsigned long long>(now.tooLong - reported.tooLong));
    }
    if (now.droppedOut != reported.droppedOut &&
        queues->state() == ClusterQueues::State::Connected) {
        logWriteLimited(LOG_WARNING,
                        "Cluster: %llu frames for the bus dropped: the bus fell behind",
                        static_cast<unsigned long long>(now.droppedOut - reported.droppedOut));
    }
    reported = now;
}
