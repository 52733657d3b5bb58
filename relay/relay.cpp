#include "relay/relay.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "network/protocol.h"
#include "platform/usable_cores.h"
#include "support/log.h"

Relay::Relay(const RelaySettings& settings_, std::shared_ptr<const AccessPolicy> policy_,
             StatusFeed* feed, StatusPublisher::Identity identity, int64_t startedUtcMs,
             ClusterQueues* clusterQueues, AprsClient* aprs)
    : settings(settings_),
      policy(std::move(policy_)),
      network(settings.network),
      table(settings.ipv6PrefixLength),
      framePath(settings.talk),
      fanOut(network, settings.fanOut,
             chooseSenderThreads(settings.fanOut.sendThreads, platform::usableCores())),
      rateLimits(settings.limits),
      admission(settings.admission, settings.talk.blockTimeSeconds, settings.ipv6PrefixLength),
      linkPeers(settings.linkFrameRate),
      rooms({static_cast<uint8_t>(settings.homeRoom), settings.returnAfterSeconds}),
      cluster(clusterQueues, settings.cluster.node, settings.cluster.room, startedUtcMs,
              ClusterAdmission{settings.admission.maxStations, settings.cluster.knownNodes}),
      publisher(feed, std::move(identity), settings.publisher, startedUtcMs),
      positions(settings.aprs, aprs) {
    // A first snapshot, so that a reader started now has one to read.
    publish();
}

// With nowMs at 10000 and a wait of 20 ms, the clock stands at 10020 before the datagram is looked
// at. A station whose deadline was 10010 has then expired, and a poll of it in this same pass goes
// through admission as a first poll.
void Relay::pass(uint32_t ms) {
    // `ms` ends at the moment the wait ended: what fell due during the wait acts first, and the
    // datagram is judged at the time it was taken, so that a timer it starts counts from then.
    advanceTimers(ms);
    Datagram datagram;
    // An empty result is normal: the wait may have ended for a timer alone, and the steps below
    // still have to run.
    if (const auto inbound = sources.take(datagram, nowMs)) {
        if (inbound->origin == Inbound::Origin::Station) {
            if (admit(datagram)) {
                dispatch(datagram);
            }
        } else {
            handleRoomFrame(datagram, *inbound);
        }
    }
    // The answers to one batch from the kernel go out together once it is handed out.
    if (!network.moreMayWait()) {
        network.flushAnswers();
    }
    dropUnreachableStations();
    upkeep(ms);
    // Publishing comes last so that a status that falls due now includes what this pass counted.
    publish();
}

bool Relay::linksChanged(const std::vector<LinkEntry>& entries) {
    // An empty list stops here only when no link exists; otherwise it has to reach links.apply,
    // which unlinks the ones that remain.
    if (entries.empty() && links.empty()) {
        return true;
    }
    const bool opened = links.apply(entries);
    // The order matters: the link peers are matched to the new links before their senders are
    // passed to the frame path. A failed socket does not cut this short, so the links that did
    // open are in force even when the result is false.
    linkPeers.linksAre(links);
    framePath.linkSendersAre(linkPeers.senders());
    publisher.stationChanged();
    return opened;
}

void Relay::roomsChanged(std::vector<Room> roomList) {
    rooms.roomsAre(std::move(roomList), table);
    roomPortsAre(rooms.directory());
    framePath.roomsAre(rooms.directory());
    fanOut.roomsAre(&rooms.directory());
    publisher.roomsAre(&rooms.directory());
}

void Relay::roomPortsAre(const RoomDirectory& directory) {
    const std::vector<uint16_t> ports = directory.ports();
    // A port closed leaves its gateways nothing to hear: they go.
    for (const uint16_t closing : network.roomPorts()) {
        if (std::find(ports.begin(), ports.end(), closing) != ports.end()) {
            continue;
        }
        logWrite(LOG_INFO, "Port %u serves no room now", static_cast<unsigned>(closing));
        std::vector<const LinkedStation*> closed;
        for (const LinkedStation& station : table) {
            if (station.roomPort == closing) {
                closed.push_back(&station);
            }
        }
        for (const LinkedStation* station : closed) {
            publisher.unlinked(*station, nowMs);
            table.unlink(*station);
        }
    }
    network.roomPortsAre(ports);
    for (const uint16_t port : ports) {
        if (!network.serves(port)) {
            const Room& room = directory.room(*directory.roomOfPort(port));
            logWrite(LOG_WARNING, "Room %u %s is not served on its port %u", room.dgId,
                     room.name.c_str(), static_cast<unsigned>(port));
        }
    }
}

void Relay::handleRoomFrame(const Datagram& datagram, const Inbound& inbound) {
    ++counts.dataReceived;
    if (inbound.origin == Inbound::Origin::Bus) {
        const ClusterFrame& frame = *inbound.busFrame;
        const auto room = rooms.roomOfBus(frame.room);
        if (!room) {
            logWriteLimited(LOG_WARNING,
                            "Dropping frames from node %s for room %u, which this node does not "
                            "serve",
                            frame.node.c_str(), static_cast<unsigned>(*frame.room));
            return;
        }
        handleData(datagram, Sender::node(cluster.peerOf(frame.node), frame, *room));
        return;
    }
    bool newSender = false;
    const SenderName* const peer = linkPeers.take(*inbound.link, datagram.sender, nowMs, newSender);
    if (peer == nullptr) {
        keptOut.linkOverRate(inbound.link->entry().name, linkPeers.frameRate);
        return;
    }
    if (newSender) {
        framePath.linkSendersAre(linkPeers.senders());
    }
    handleData(datagram, Sender::link(*peer, rooms.roomOfLink(inbound.link->entry().room)));
}

bool Relay::admit(const Datagram& datagram) {
    const RateLimits::Verdict verdict = rateLimits.admitDatagram(datagram.sender, nowMs);
    if (verdict == RateLimits::Verdict::Admit) {
        return true;
    }
    keptOut.rateLimited(rateLimits, datagram.sender, verdict == RateLimits::Verdict::DropSaid,
                        "datagrams", nowMs);
    return false;
}

void Relay::handleData(const Datagram& datagram, const Sender& sender) {
    const auto packet = datagram.buffer();
    const std::optional<Fich> fich = rooms.fichOf(packet);
    const bool ended = (packet[ysf::CONTROL_OFFSET] & ysf::END_OF_TRANSMISSION_BIT) != 0;
    const LinkedStation* const local = sender.station();
    const uint8_t room =
        local != nullptr ? rooms.roomOfFrame(*local, fich, ended, table, nowMs) : sender.room();
    // Every frame's data channel is read: the radio's own callsign meets the block list, and
    // the over's facts come from it. Without rooms its FICH is read for that alone.
    const auto frame = packet.first<ysf::DATA_LENGTH>();
    const std::optional<FrameRadio> radio =
        frameRadioOf(frame, rooms.on() ? fich : decodeFich(frame));
    const FrameArrival arrival{datagram, sender, room, rooms.on() ? &fich : nullptr,
                               radio ? &*radio : nullptr};
    const FrameVerdict verdict =
        framePath.admit(arrival, *policy, cluster, table, !links.empty() || cluster.on(), nowMs);
    if (verdict.kind != FrameVerdict::Kind::Relay) {
        if (verdict.kind == FrameVerdict::Kind::Cut &&
            !framePath.tracker(room).heldByOther(sender.key())) {
            publisher.overCut(room);
        }
        keptOut.frameKeptOut(verdict, datagram, sender, framePath.talkerField(room), nowMs);
        return;
    }
    // Let through: to every station that hears in its room, with the room's DG-ID in its FICH;
    // a local station's frame also up the room's links and to the bus.
    if (verdict.tracked) {
        framePath.noteFrame(arrival, nowMs);
    }
    publisher.transmissionChanged(verdict.change, framePath.tracker(room), room, nowMs);
    const auto fanOutStart = std::chrono::steady_clock::now();
    const Endpoint& skipped = sender.endpoint() != nullptr ? *sender.endpoint() : NO_ENDPOINT;
    if (const auto rewritten = Rooms::withDgId(packet, fich, room)) {
        fanOut.relay(*rewritten, table, skipped, room);
    } else {
        fanOut.relay(packet, table, skipped, room);
    }
    publisher.fanOutTook(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - fanOutStart).count());
    if (local != nullptr) {
        rooms.sendUp(links, packet, room, fich);
        if (cluster.on()) {
            cluster.send(packet.first(ysf::DATA_LENGTH), *verdict.claim, rooms.busRoomOf(room),
                         nowMs);
        }
        if (!local->talked) {
            table.noteTalked(*local);
        }
    }
    ++counts.framesRelayed;
    if (framePath.endedBy(verdict, room, packet)) {
        overEnded(framePath.tracker(room), "end", room);
    }
}

void Relay::advanceTimers(uint32_t ms) {
    nowMs += ms;
    counts.pollsSent += fanOut.pollIfDue(ms, table);
    if (const auto removed = table.removeExpired(nowMs)) {
        publisher.expired(*removed, nowMs);
    }
    framePath.advance(ms, [this](uint8_t room, const TransmissionTracker& tracker) {
        ++counts.watchdogExpiries;
        overEnded(tracker, "watchdog", room);
    });
    rooms.returnIfDue(nowMs, table);
    table.listIfDue(ms, nowMs);
}

void Relay::overEnded(const TransmissionTracker& tracker, const char* endedBy, uint8_t room) {
    publisher.transmissionEnded(tracker, endedBy, room, nowMs);
    positions.overEnded(tracker, *policy, publisher.utcClock(), nowMs);
}

void Relay::upkeep(uint32_t ms) {
    if (pruneTimer.due(ms)) {
        positions.sayConnection();
        rateLimits.prune(nowMs);
        keptOut.sayRateLimits(rateLimits);
        keptOut.prune(nowMs);
        framePath.prune(nowMs);
        admission.prune(nowMs);
    }
    if (const auto dropped = fanOut.reportFailures(nowMs)) {
        publisher.datagramsDropped(*dropped, nowMs);
    }
    links.advance(nowMs);
    if (cluster.advance(nowMs)) {
        publisher.roomChanged();
    }
    if (cluster.presenceDue(table.changes(), nowMs)) {
        // The table's stations as this node tells the room's other nodes of them, by the ids
        // and times the status shows.
        const auto idOf = [this](const Endpoint& endpoint) {
            return publisher.stationId(endpoint);
        };
        cluster.sendPresence(NodeRoster::presenceOf(table, rooms.on(), idOf, publisher.utcClock()),
                             table.changes(), nowMs);
    }
}

void Relay::publish() {
    const FanOut::Drops drops = fanOut.drops();
    // The fan-out keeps its own running totals, so they are assigned here, not added.
    counts.datagramsDroppedLate = drops.lateDatagrams;
    counts.datagramsDroppedQueueFull = drops.fullDatagrams;
    publisher.publishIfDue(table, framePath, links, cluster, counts, network.sent(),
                           network.sendErrors(), nowMs);
}

uint64_t Relay::msToNextDeadline() const {
    uint64_t soonest = UINT64_MAX;
    for (const uint64_t ms :
         {uint64_t{fanOut.msToNextPoll()}, uint64_t{table.msToNextListing()},
          uint64_t{pruneTimer.msToNext()}, uint64_t{framePath.msToWatchdog()},
          rooms.msToNext(nowMs), table.msToNextExpiry(nowMs).value_or(UINT64_MAX),
          publisher.msToNextPublish(nowMs).value_or(UINT64_MAX), links.msToNext(nowMs),
          cluster.msToNext(nowMs)}) {
        soonest = std::min(soonest, ms);
    }
    return soonest;
}
