#include "relay/relay.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "network/packets.h"
#include "network/protocol.h"

Relay::Relay(const RelaySettings& settings_, std::shared_ptr<const AccessPolicy> policy_,
             StatusFeed* feed, StatusPublisher::Identity identity, int64_t startedUtcMs,
             ClusterQueues* clusterQueues)
    : settings(settings_),
      policy(std::move(policy_)),
      network(settings.address, settings.port, settings.debug),
      table(settings.ipv6PrefixLength),
      framePath({settings.singleTalker, settings.talkTimeoutSeconds, settings.blockTimeSeconds,
                 settings.shortTakesPerMinute}),
      fanOut(network, settings.relayAfterPolls,
             chooseSenderThreads(settings.sendThreads, std::thread::hardware_concurrency())),
      rateLimits(settings.maxPacketRate, settings.maxStatusRate, settings.maxStatusTotal),
      admission(settings.maxStations, settings.maxStationsPerAddress, settings.blockTimeSeconds,
                settings.ipv6PrefixLength),
      linkPeers(settings.linkFrameRate),
      cluster(clusterQueues, settings.cluster.node, settings.cluster.room, startedUtcMs,
              ClusterAdmission{settings.maxStations, settings.cluster.knownNodes}),
      publisher(feed, std::move(identity), settings.lastHeard, settings.showAddresses,
                startedUtcMs) {
    settings.name = ysf::fixedWidth(settings.name, ysf::NAME_LENGTH);
    settings.description = ysf::fixedWidth(settings.description, ysf::DESCRIPTION_LENGTH);
    // A first snapshot, so that a reader started now has one to read.
    publish();
}

void Relay::pass(uint32_t ms) {
    // `ms` ends at the moment the wait ended: what fell due during the wait acts first, and the
    // datagram is judged at the time it was taken, so that a timer it starts counts from then.
    advanceTimers(ms);
    Datagram datagram;
    if (const auto inbound = sources.take(datagram, nowMs)) {
        // A link's far reflector is the one the links file names, and a node is one of the
        // room's own; each carries a whole room: the per-source limits are for gateways.
        switch (inbound->origin) {
            case Inbound::Origin::Bus:
                handleBusFrame(datagram, *inbound->busFrame);
                break;
            case Inbound::Origin::Link:
                handleLinkFrame(datagram, *inbound->link);
                break;
            case Inbound::Origin::Station:
                if (admit(datagram)) {
                    dispatch(datagram);
                }
                break;
        }
    }
    dropUnreachableStations();
    upkeep(ms);
    publish();
}

void Relay::handleBusFrame(const Datagram& datagram, const ClusterFrame& frame) {
    ++counters().dataReceived;
    lastDataMs = nowMs;
    handleData(datagram, cluster.peerOf(frame.node), Inbound::Origin::Bus, &frame);
}

bool Relay::linksChanged(const std::vector<LinkEntry>& entries) {
    if (entries.empty() && links.empty()) {
        return true;
    }
    const bool opened = links.apply(entries);
    linkPeers.linksAre(links);
    framePath.linkSendersAre(linkPeers.senders());
    publisher.stationChanged();
    return opened;
}

void Relay::handleLinkFrame(const Datagram& datagram, const ReflectorLink& link) {
    ++counters().dataReceived;
    bool newSender = false;
    const LinkedStation* const peer = linkPeers.take(link, datagram.sender, nowMs, newSender);
    if (peer == nullptr) {
        keptOut.linkOverRate(link.entry().name, linkPeers.frameRate);
        return;
    }
    lastDataMs = nowMs;
    if (newSender) {
        framePath.linkSendersAre(linkPeers.senders());
    }
    handleData(datagram, *peer, Inbound::Origin::Link);
}

bool Relay::admit(const Datagram& datagram) {
    const uint64_t warningsBefore = rateLimits.warnings();
    if (rateLimits.admitDatagram(datagram.sender, nowMs)) {
        return true;
    }
    keptOut.rateLimited(datagram.sender, rateLimits.warnings() != warningsBefore, "datagrams",
                        nowMs);
    return false;
}

void Relay::dispatch(const Datagram& datagram) {
    if (datagram.hasTag(ysf::STATUS_TAG)) {
        ++counters().statusRequests;
        const uint64_t warningsBefore = rateLimits.warnings();
        if (rateLimits.admitStatusRequest(datagram.sender, nowMs)) {
            answerStatus(datagram);
        } else {
            keptOut.rateLimited(datagram.sender, rateLimits.warnings() != warningsBefore,
                                "status requests", nowMs);
        }
        return;
    }
    const LinkedStation* const station = table.find(datagram.sender);
    if (datagram.hasTag(ysf::POLL_TAG)) {
        ++counters().pollsReceived;
        handlePoll(datagram, station);
    } else if (datagram.hasTag(ysf::UNLINK_TAG)) {
        ++counters().unlinksReceived;
        if (station != nullptr) {
            publisher.unlinked(*station, nowMs);
            admission.unlinked(station->endpoint, station->linkedMs, nowMs);
            table.unlink(*station);
        }
    } else if (datagram.hasTag(ysf::DATA_TAG)) {
        ++counters().dataReceived;
        if (station != nullptr) {
            lastDataMs = nowMs;
            handleData(datagram, *station);
        }
    } else {
        ++counters().otherReceived;
        // A gateway's info is kept, never relayed; its options ("YSFO") are dropped.
        if (station != nullptr && datagram.hasTag(ysf::INFO_TAG)) {
            noteGatewayInfo(datagram, *station);
        }
    }
}

void Relay::handlePoll(const Datagram& datagram, const LinkedStation* found) {
    if (found != nullptr) {
        table.refresh(*found, nowMs);
        fanOut.polled(*found);
    } else if (mayLink(datagram)) {
        const LinkedStation& station =
            table.link(datagram.buffer().subspan(ysf::POLL_CALLSIGN_OFFSET, ysf::CALLSIGN_LENGTH),
                       datagram.sender, nowMs);
        publisher.linked(station, nowMs);
    } else {
        return;
    }
    ++counters().pollsSent;
    network.sendPoll(datagram.sender);
}

bool Relay::mayLink(const Datagram& datagram) {
    const char* const callsign =
        reinterpret_cast<const char*>(datagram.bytes.data() + ysf::POLL_CALLSIGN_OFFSET);
    const auto verdict = admission.mayLink(datagram.sender, callsign, *policy, table, nowMs);
    if (verdict.kind != StationAdmission::Verdict::Kind::Link) {
        keptOut.refusedToLink(datagram, callsign, verdict, nowMs);
        return false;
    }
    if (verdict.makesWay != nullptr) {
        publisher.unlinked(*verdict.makesWay, nowMs);
        table.removeEvicted(*verdict.makesWay);
    }
    return true;
}

void Relay::handleData(const Datagram& datagram, const LinkedStation& station,
                       Inbound::Origin origin, const ClusterFrame* busFrame) {
    const FrameVerdict verdict =
        framePath.admit(FrameArrival{datagram, station, origin, busFrame}, *policy, cluster,
                        !links.empty() || cluster.on(), nowMs);
    if (verdict.kind == FrameVerdict::Kind::Relay) {
        relay(datagram, station, verdict, origin);
    } else {
        keptOut.frameKeptOut(verdict, datagram, station, origin == Inbound::Origin::Bus,
                             floorTalkerField.data(), nowMs);
    }
}

void Relay::relay(const Datagram& datagram, const LinkedStation& station,
                  const FrameVerdict& verdict, Inbound::Origin origin) {
    const auto packet = datagram.buffer();
    publisher.transmissionChanged(verdict.change, framePath.tracker(), nowMs);
    const auto fanOutStart = std::chrono::steady_clock::now();
    fanOut.relay(packet, table, datagram.sender);
    publisher.fanOutTook(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - fanOutStart).count());
    if (origin == Inbound::Origin::Station) {
        links.sendUp(packet.first(ysf::DATA_LENGTH));
        if (cluster.on()) {
            cluster.send(packet.first(ysf::DATA_LENGTH), verdict.claim, nowMs);
        }
    }
    ++counters().framesRelayed;
    if (origin == Inbound::Origin::Station && !station.talked) {
        table.noteTalked(station);
    }
    std::memcpy(floorTalkerField.data(), packet.data() + ysf::SOURCE_OFFSET, ysf::CALLSIGN_LENGTH);
    if (framePath.endedBy(verdict, packet)) {
        publisher.transmissionEnded(framePath.tracker(), "end", nowMs);
    }
}

void Relay::noteGatewayInfo(const Datagram& datagram, const LinkedStation& station) {
    if (auto info = ysf::parseGatewayInfo(datagram.buffer().first(datagram.length))) {
        table.noteInfo(station, std::move(*info));
        publisher.stationToldMore(station);
    }
}

void Relay::answerStatus(const Datagram& datagram) {
    // The room's count: the registry shows it to users.
    const std::size_t count = roomStations();
    const std::string reply =
        ysf::makeStatusReply(settings.name, settings.description,
                             static_cast<uint32_t>(std::min<std::size_t>(count, UINT32_MAX)));
    network.sendStatusReply(reply, datagram.sender);
}

void Relay::dropUnreachableStations() {
    // A bound per pass, so that a flood of ICMP errors cannot hold the pass up.
    for (int error = 0; error < UNREACHABLE_PER_PASS; ++error) {
        const auto unreachable = network.takeUnreachable();
        if (!unreachable) {
            break;
        }
        if (const LinkedStation* const station =
                table.noteUnreachable(unreachable->destination, unreachable->portUnreachable,
                                      unreachable->fromDestination, nowMs)) {
            ++counters().unreachable;
            publisher.unreachable(*station, nowMs);
            table.removeUnreachable(*station);
        }
    }
}

void Relay::advanceTimers(uint32_t ms) {
    nowMs += ms;
    if (pollTimer.due(ms)) {
        counters().pollsSent += fanOut.pollAll(table);
    }
    if (const auto removed = table.removeExpired(nowMs)) {
        publisher.expired(*removed, nowMs);
    }
    if (framePath.advance(ms)) {
        ++counters().watchdogExpiries;
        publisher.transmissionEnded(framePath.tracker(), "watchdog", nowMs);
    }
    if (listTimer.due(ms)) {
        table.logListing(nowMs);
    }
}

void Relay::upkeep(uint32_t ms) {
    if (pruneTimer.due(ms)) {
        rateLimits.prune(nowMs);
        keptOut.prune(nowMs);
        framePath.prune(nowMs);
        admission.prune(nowMs);
    }
    fanOut.reportFailures();
    links.advance(nowMs);
    if (cluster.advance(nowMs)) {
        publisher.roomChanged();
    }
    if (cluster.presenceDue(table.changes(), nowMs)) {
        cluster.sendPresence(publisher.presenceOf(table), table.changes(), nowMs);
    }
}

void Relay::publish() {
    publisher.publishIfDue(table, framePath.tracker(), links, cluster, network.sent(),
                           network.sendErrors(), nowMs);
}

uint64_t Relay::msToNextDeadline() const {
    uint64_t soonest = UINT64_MAX;
    for (const uint64_t ms :
         {uint64_t{pollTimer.msToNext()}, uint64_t{listTimer.msToNext()},
          uint64_t{pruneTimer.msToNext()}, uint64_t{framePath.tracker().msToWatchdog()},
          table.msToNextExpiry(nowMs).value_or(UINT64_MAX),
          publisher.msToNextPublish(nowMs).value_or(UINT64_MAX), links.msToNext(nowMs),
          cluster.msToNext(nowMs)}) {
        soonest = std::min(soonest, ms);
    }
    return soonest;
}

void Relay::policyChanged(std::shared_ptr<const AccessPolicy> newPolicy) {
    policy = std::move(newPolicy);
    for (const LinkedStation* station : StationAdmission::refusedBy(*policy, table)) {
        publisher.unlinked(*station, nowMs);
        table.removeBlocked(*station);
    }
}
