#include "relay/cluster_member.h"

#include <algorithm>
#include <utility>

#include "network/packets.h"
#include "relay/floor.h"
#include "support/log.h"

ClusterMember::ClusterMember(ClusterQueues* queues_, std::string node, std::string room,
                             int64_t startedUtcMs_)
    : queues(queues_),
      node_(std::move(node)),
      roomName(std::move(room)),
      clockOffsetMs(startedUtcMs_),
      nextSequence(static_cast<uint64_t>(std::max<int64_t>(startedUtcMs_, 0)) * 1000),
      nextTransmission(nextSequence) {}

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
                         uint64_t nowMs) {
    ClusterFrame message;
    message.node = node_;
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
            notePresence(std::move(inbound->presence), nowMs);
        } else if (inbound->frame && accept(*inbound->frame, nowMs)) {
            return std::move(inbound->frame);
        }
    }
    return std::nullopt;
}

bool ClusterMember::accept(const ClusterFrame& frame, uint64_t nowMs) {
    if (frame.node == node_) {
        return false;
    }
    RemoteNode* const remote = nodeNamed(frame.node, nowMs);
    if (remote == nullptr) {
        return false;
    }
    SeenSequences& seen = sequences[frame.node];
    if (seen.seen.contains(frame.sequence) || !movesForward(seen, frame)) {
        ++duplicates_;
        return false;
    }
    if (!remote->frames.take(FRAMES_PER_SECOND, 2 * FRAMES_PER_SECOND, nowMs)) {
        logWriteLimited(LOG_WARNING,
                        "Cluster: dropping frames from node %s over its rate limit of %u a second",
                        frame.node.c_str(), FRAMES_PER_SECOND);
        return false;
    }
    seen.seen.insert(frame.sequence);
    seen.order.push_back(frame.sequence);
    if (seen.order.size() > SEQUENCES_KEPT) {
        seen.seen.erase(seen.order.front());
        seen.order.pop_front();
    }
    return true;
}

void ClusterMember::notePresence(std::shared_ptr<const ClusterPresence> presence, uint64_t nowMs) {
    if (presence->node == node_) {
        return;
    }
    RemoteNode* remote = nodeNamed(presence->node, nowMs);
    if (remote == nullptr) {
        return;
    }
    remote->presence = std::move(presence);
    ++viewChanges;
}

bool ClusterMember::movesForward(SeenSequences& seen, const ClusterFrame& frame) {
    for (auto& [transmission, last] : seen.lastOfTransmission) {
        if (transmission == frame.transmissionId) {
            if (frame.sequence <= last) {
                return false;
            }
            last = frame.sequence;
            return true;
        }
    }
    seen.lastOfTransmission.emplace_back(frame.transmissionId, frame.sequence);
    if (seen.lastOfTransmission.size() > TRANSMISSIONS_KEPT) {
        seen.lastOfTransmission.pop_front();
    }
    return true;
}

ClusterMember::RemoteNode* ClusterMember::nodeNamed(const std::string& name, uint64_t nowMs) {
    if (nodes.size() >= MOST_NODES && nodes.find(name) == nodes.end()) {
        ++nodesRefused_;
        logWriteLimited(LOG_WARNING,
                        "Cluster: refusing the messages of more than %zu nodes in the room",
                        MOST_NODES);
        return nullptr;
    }
    auto [found, added] = nodes.try_emplace(name);
    RemoteNode& remote = found->second;
    remote.lastSeenMs = nowMs;
    if (added) {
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
    return &remote;
}

const LinkedStation& ClusterMember::peerOf(const std::string& node) {
    return nodes.at(node).peer;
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
                sequences.erase(remote->first);
                remote = nodes.erase(remote);
                ++viewChanges;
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
        count += remote.presence ? remote.presence->count : 0;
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
    if (now.droppedOut != reported.droppedOut &&
        queues->state() == ClusterQueues::State::Connected) {
        logWriteLimited(LOG_WARNING,
                        "Cluster: %llu frames for the bus dropped: the bus fell behind",
                        static_cast<unsigned long long>(now.droppedOut - reported.droppedOut));
    }
    reported = now;
}
