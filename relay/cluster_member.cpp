#include "relay/cluster_member.h"

#include <algorithm>
#include <utility>

#include "network/packets.h"
#include "support/log.h"

ClusterMember::ClusterMember(ClusterQueues* queues_, std::string node, std::string room,
                             int64_t startedUtcMs_, const ClusterAdmission& admission)
    : queues(queues_),
      node_(std::move(node)),
      roomName(std::move(room)),
      clock(startedUtcMs_),
      nextSequence(static_cast<uint64_t>(std::max<int64_t>(startedUtcMs_, 0)) * 1000),
      claims(node_, nextSequence),
      gate(node_, admission.knownNodes),
      roster(admission.stationsPerNode != 0 ? admission.stationsPerNode
                                            : DEFAULT_STATIONS_PER_NODE) {}

void ClusterMember::send(std::span<const uint8_t> frame, const ClusterFloor::Claim& claim,
                         std::optional<uint8_t> room, uint64_t nowMs) {
    ClusterFrame message;
    message.node = node_;
    message.room = room;
    message.transmissionId = claim.transmissionId;
    message.sequence = ++nextSequence;
    message.sentUtcMs = clock.utcMs(nowMs);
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
    const BusGate::Verdict verdict = gate.frame(frame, clock.utcMs(nowMs), nowMs);
    if (!heed(verdict, frame.node, nowMs)) {
        return std::nullopt;
    }
    return verdict.claim;
}

void ClusterMember::notePresence(const std::shared_ptr<const ClusterPresence>& presence,
                                 uint64_t nowMs) {
    if (heed(gate.presence(presence->node, nowMs), presence->node, nowMs)) {
        roster.keep(*presence);
    }
}

bool ClusterMember::heed(const BusGate::Verdict& verdict, const std::string& node, uint64_t nowMs) {
    if (verdict.madeWayFor) {
        logWriteLimited(LOG_INFO,
                        "Cluster: node %s made way for another: neither a frame nor a station "
                        "from it for %llu s",
                        verdict.madeWayFor->c_str(),
                        static_cast<unsigned long long>(IDLE_NODE_MS / 1000));
        roster.forget(*verdict.madeWayFor);
    }
    if (verdict.joined) {
        logWrite(LOG_INFO, "Cluster: node %s joined the room", node.c_str());
        // So that the newcomer hears of this node's stations now, not in up to 10 s.
        presenceWanted = true;
    }
    switch (verdict.kind) {
        case BusGate::Verdict::Kind::OwnName:
            logWriteLimited(LOG_WARNING,
                            "Cluster: refusing messages from another connection in the name of "
                            "this node, %s: give every node its own Node",
                            node.c_str());
            return false;
        case BusGate::Verdict::Kind::TooManyNodes:
            logWriteLimited(LOG_WARNING,
                            "Cluster: refusing the messages of more than %zu nodes in the room",
                            MOST_NODES);
            return false;
        case BusGate::Verdict::Kind::Repeat:
        case BusGate::Verdict::Kind::OverRate:
        case BusGate::Verdict::Kind::Pass:
            break;
    }
    roster.heard(node, nowMs);
    if (verdict.kind == BusGate::Verdict::Kind::OverRate) {
        logWriteLimited(LOG_WARNING,
                        "Cluster: dropping frames from node %s over its rate limit of %u a second",
                        node.c_str(), BusGate::FRAMES_PER_SECOND);
    }
    return verdict.kind == BusGate::Verdict::Kind::Pass;
}

bool ClusterMember::advance(uint64_t nowMs) {
    if (queues == nullptr) {
        return false;
    }
    logStateChanges();
    if (nowMs - lastPruneMs >= 1000) {
        lastPruneMs = nowMs;
        for (const std::string& silent : roster.forgetSilent(nowMs)) {
            logWrite(LOG_INFO, "Cluster: node %s silent for %llu s, dropped from the room",
                     silent.c_str(), static_cast<unsigned long long>(NODE_TIMEOUT_MS / 1000));
            gate.forget(silent);
        }
        claims.prune(nowMs);
        reportDrops();
    }
    const bool changed = roster.changes() != rosterChangesSeen;
    rosterChangesSeen = roster.changes();
    return changed;
}

bool ClusterMember::presenceDue(uint64_t tableChanges, uint64_t nowMs) const {
    if (queues == nullptr || queues->state() != ClusterQueues::State::Connected) {
        return false;
    }
    // Empty before the first list and again after each reconnection, so both send one without
    // waiting.
    if (!presenceSentMs) {
        return true;
    }
    const uint64_t since = nowMs - *presenceSentMs;
    // After a list at 5000 ms, a change at 5200 makes the next one due at 6000; without a change
    // it is due at 15000.
    return since >= PRESENCE_PERIOD_MS ||
           ((presenceWanted || tableChanges != presenceTableChanges) &&
            since >= PRESENCE_SPACING_MS);
}

void ClusterMember::sendPresence(ClusterPresence presence, uint64_t tableChanges, uint64_t nowMs) {
    presence.node = node_;
    presence.sentUtcMs = clock.utcMs(nowMs);
    queues->offerPresence(std::make_shared<const ClusterPresence>(std::move(presence)));
    presenceSentMs = nowMs;
    presenceTableChanges = tableChanges;
    presenceWanted = false;
}

// Never more than 1000 ms while queues are set, because of the pruning in advance(). The result
// may be 0 when work is overdue.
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

void ClusterMember::logStateChanges() {
    // Takes every change queued since the last pass, so that a short loss between two passes is
    // logged as well.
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
                // A problem text means the bus cannot be used, so the message speaks of no further
                // try; without one, only the server was out of reach.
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

// The queue's counts are running totals, so each message gives the difference from the last
// report: 12 and then 15 logs 3.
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
    // Frames dropped while the bus is down are not logged. The totals are stored below all the
    // same, so they do not turn up in a message after the reconnection either.
    if (now.droppedOut != reported.droppedOut &&
        queues->state() == ClusterQueues::State::Connected) {
        logWriteLimited(LOG_WARNING,
                        "Cluster: %llu frames for the bus dropped: the bus fell behind",
                        static_cast<unsigned long long>(now.droppedOut - reported.droppedOut));
    }
    reported = now;
}
