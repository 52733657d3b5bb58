#include "relay/relay.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <utility>

#include "network/packets.h"
#include "network/protocol.h"
#include "policy/access_list.h"
#include "policy/callsign_forms.h"
#include "support/log.h"

namespace {

// The callsign as the log shows it; a field that is no plain callsign also as its ten bytes
// and the callsign that the rules matched.
std::string refusedCallsignText(const char* field) {
    const std::string printable = ysf::printableCallsign(field);
    const std::string bare = normalisedCallsign(field);
    const std::string trimmed = trimmedCallsign(printable.c_str());
    const bool plain = trimmed.size() == bare.size() &&
                       std::equal(trimmed.begin(), trimmed.end(), bare.begin(), [](char a, char b) {
                           return std::toupper(static_cast<unsigned char>(a)) == b;
                       });
    return plain ? printable : quotedField(field) + " as " + (bare.empty() ? "nothing" : bare);
}

// The summaries of the lines that name a sender, past the first few of a minute.
const LogSummary LOOP_SUMMARY{"Dropped", "frames seen twice within 1 s", ": a loop in the network"};
const LogSummary HELD_BACK_SUMMARY{"Held back", "transmissions", " while others talked"};

}  // namespace

Relay::Relay(const RelaySettings& settings_, std::shared_ptr<const AccessPolicy> policy_,
             StatusFeed* feed, StatusPublisher::Identity identity, int64_t startedUtcMs,
             ClusterQueues* clusterQueues)
    : settings(settings_),
      policy(std::move(policy_)),
      network(settings.address, settings.port, settings.debug),
      table(settings.ipv6PrefixLength),
      framePath({settings.singleTalker, settings.talkTimeoutSeconds, settings.blockTimeSeconds,
                 settings.shortTakesPerMinute}),
      fanOut(network, settings.relayAfterPolls, settings.senderThreads),
      rateLimits(settings.maxPacketRate, settings.maxStatusRate, settings.maxStatusTotal),
      linkChurn(settings.blockTimeSeconds, settings.ipv6PrefixLength),
      linkPeers(settings.linkFrameRate),
      cluster(clusterQueues, settings.clusterNode, settings.clusterRoom, startedUtcMs,
              ClusterAdmission{settings.maxStations, settings.clusterKnownNodes}),
      publisher(feed, std::move(identity), settings.lastHeard, settings.showAddresses,
                startedUtcMs) {
    // A first snapshot, so that a reader started now has one to read.
    publish();
}

bool Relay::open() {
    return network.open();
}

void Relay::pass(uint32_t ms) {
    // `ms` ends at the moment the wait ended: what fell due during the wait acts first, and the
    // datagram is judged at the time it was taken, so that a timer it starts counts from then.
    advanceTimers(ms);
    Datagram datagram;
    if (const auto inbound = take(datagram)) {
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

std::optional<Inbound> Relay::take(Datagram& datagram) {
    // The gateways' socket, the links and the bus take turns to go first, so a flood on one
    // cannot starve the others.
    firstSource = (firstSource + 1) % 3;
    for (uint32_t turn = 0; turn < 3; ++turn) {
        std::optional<Inbound> inbound;
        switch ((firstSource + turn) % 3) {
            case 0:
                if (network.readPacket(datagram)) {
                    inbound.emplace();
                }
                break;
            case 1:
                inbound = takeFromLinks(datagram);
                break;
            default:
                inbound = takeFromBus(datagram);
                break;
        }
        if (inbound) {
            ++taken;
            return inbound;
        }
    }
    return std::nullopt;
}

std::optional<Inbound> Relay::takeFromLinks(Datagram& datagram) {
    const ReflectorLink* const link = links.empty() ? nullptr : links.take(datagram, nowMs);
    if (link == nullptr) {
        return std::nullopt;
    }
    return Inbound{Inbound::Origin::Link, link, std::nullopt};
}

std::optional<Inbound> Relay::takeFromBus(Datagram& datagram) {
    auto frame = cluster.on() ? cluster.take(nowMs) : std::nullopt;
    if (!frame) {
        return std::nullopt;
    }
    std::copy(frame->frame.begin(), frame->frame.end(), datagram.bytes.begin());
    datagram.length = frame->frame.size();
    datagram.sender = cluster.peerOf(frame->node).endpoint;
    return Inbound{Inbound::Origin::Bus, nullptr, std::move(frame)};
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
        ++counters().rateLimited;
        logWriteLimited(LOG_WARNING,
                        "Dropping frames from link %s over its rate limit of %u a second",
                        link.entry().name.c_str(), linkPeers.frameRate);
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
    rateLimited(datagram, warningsBefore, "datagrams");
    return false;
}

void Relay::dispatch(const Datagram& datagram) {
    if (datagram.hasTag(ysf::STATUS_TAG)) {
        ++counters().statusRequests;
        const uint64_t warningsBefore = rateLimits.warnings();
        if (rateLimits.admitStatusRequest(datagram.sender, nowMs)) {
            answerStatus(datagram);
        } else {
            rateLimited(datagram, warningsBefore, "status requests");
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
            linkChurn.unlinked(station->endpoint, station->linkedMs, nowMs);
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
    if (const auto refusal = policy->refusePoll(datagram.sender, callsign)) {
        refuse(datagram, callsign, *refusal);
        return false;
    }
    if (!linkChurn.mayLink(datagram.sender, nowMs)) {
        // Logged as the block begins and ends, not per source: the ports are without number.
        countRefusal(RefusalReason::LinkChurn);
        return false;
    }
    if (settings.maxStationsPerAddress != 0 &&
        table.countAt(datagram.sender) >= settings.maxStationsPerAddress) {
        refuse(datagram, callsign, RefusalReason::PerAddress, "",
               "too many stations at this address (MaxStationsPerAddress)");
        return false;
    }
    if (settings.maxStations != 0 && table.size() >= settings.maxStations && !makeRoom()) {
        refuse(datagram, callsign, RefusalReason::TableFull, "", "the table is full (MaxStations)");
        return false;
    }
    return true;
}

bool Relay::makeRoom() {
    const LinkedStation* const station = table.evictable(nowMs);
    if (station == nullptr || !evictions.take(EVICTIONS_PER_SECOND, EVICTIONS_SAVED_UP, nowMs)) {
        return false;
    }
    publisher.unlinked(*station, nowMs);
    table.removeEvicted(*station);
    return true;
}

void Relay::handleData(const Datagram& datagram, const LinkedStation& station,
                       Inbound::Origin origin, const ClusterFrame* busFrame) {
    const FrameVerdict verdict =
        framePath.admit(FrameArrival{datagram, station, origin, busFrame}, *policy, cluster,
                        !links.empty() || cluster.on(), nowMs);
    const auto packet = datagram.buffer();
    const char* const source = reinterpret_cast<const char*>(packet.data() + ysf::SOURCE_OFFSET);
    switch (verdict.kind) {
        case FrameVerdict::Kind::Relay:
            break;
        case FrameVerdict::Kind::CameRound:
            if (verdict.sayLoop) {
                logWriteSummed(LOOP_SUMMARY, LOG_WARNING,
                               "Dropping a frame from %s (%s) seen twice within 1 s: a loop in "
                               "the network",
                               ysf::printableCallsign(station.callsign.data()).c_str(),
                               senderText(station.endpoint).c_str());
            }
            return;
        case FrameVerdict::Kind::Refused:
            refuse(datagram, source, verdict.refusal);
            return;
        case FrameVerdict::Kind::Dropped:
            return;
        case FrameVerdict::Kind::HeldBack:
            holdBack(station, source, verdict.last);
            return;
        case FrameVerdict::Kind::BlockedNow:
            logWrite(LOG_WARNING,
                     "Holding back %s (%s) for %u s: it took the floor %u times in a minute for "
                     "less than a second",
                     ysf::printableCallsign(station.callsign.data()).c_str(),
                     station.endpoint.text().c_str(), settings.blockTimeSeconds,
                     settings.shortTakesPerMinute);
            ++counters().framesHeldBack;
            return;
        case FrameVerdict::Kind::HeldBackQuiet:
            ++counters().framesHeldBack;
            return;
        case FrameVerdict::Kind::Cut:
            cutOff(station, packet, origin);
            return;
    }
    relay(datagram, station, verdict, origin);
}

void Relay::cutOff(const LinkedStation& station,
                   std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet, Inbound::Origin origin) {
    ++counters().talkTimeouts;
    // Another node's talker by the gateway it talks through there.
    const char* const gateway =
        origin == Inbound::Origin::Bus
            ? reinterpret_cast<const char*>(packet.data() + ysf::GATEWAY_OFFSET)
            : station.callsign.data();
    logWrite(LOG_WARNING, "Cutting off %s (%s): talking for more than %u s",
             ysf::printableCallsign(gateway).c_str(), senderText(station.endpoint).c_str(),
             settings.talkTimeoutSeconds);
    publisher.talkTimedOut(
        station, reinterpret_cast<const char*>(packet.data() + ysf::SOURCE_OFFSET), nowMs);
}

void Relay::relay(const Datagram& datagram, const LinkedStation& station,
                  const FrameVerdict& verdict, Inbound::Origin origin) {
    const auto packet = datagram.buffer();
    switch (verdict.change) {
        case TransmissionTracker::Change::Started:
            publisher.transmissionStarted(framePath.tracker(), nowMs);
            break;
        case TransmissionTracker::Change::FilledIn:
            publisher.transmissionFilledIn(framePath.tracker(), nowMs);
            break;
        case TransmissionTracker::Change::None:
            break;
    }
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
    station.talked = true;
    std::memcpy(floorTalkerField.data(), packet.data() + ysf::SOURCE_OFFSET, ysf::CALLSIGN_LENGTH);
    if (framePath.endedBy(verdict, packet)) {
        publisher.transmissionEnded(framePath.tracker(), "end", nowMs);
    }
}

void Relay::noteGatewayInfo(const Datagram& datagram, const LinkedStation& station) {
    if (auto info = ysf::parseGatewayInfo(datagram.buffer().first(datagram.length))) {
        station.info = std::move(*info);
        station.status.reset();
        publisher.stationChanged();
    }
}

void Relay::answerStatus(const Datagram& datagram) {
    // The room's count: the registry shows it to users.
    const std::size_t count = roomStations();
    const std::string reply =
        ysf::makeStatusReply(settings.statusName, settings.statusDescription,
                             static_cast<uint32_t>(std::min<std::size_t>(count, UINT32_MAX)));
    network.sendStatusReply(reply, datagram.sender);
}

void Relay::refuse(const Datagram& datagram, const char* callsignField,
                   const AccessPolicy::Refusal& refusal) {
    const bool byRule = refusal.rule != nullptr;
    refuse(datagram, callsignField, byRule ? RefusalReason::BlockList : RefusalReason::AllowList,
           byRule ? refusal.rule->text : "", AccessPolicy::describe(refusal),
           byRule ? "a block list rule" : "not on the allow list");
}

void Relay::countRefusal(RefusalReason reason) {
    ++counters().refused;
    ++counters().refusedBy[static_cast<std::size_t>(reason)];
}

void Relay::refuse(const Datagram& datagram, const char* callsignField, RefusalReason reason,
                   const std::string& rule, const std::string& why,
                   const std::string& summarisedAs) {
    countRefusal(reason);
    const char* const kind = datagram.hasTag(ysf::DATA_TAG) ? "frames" : "polls";
    if (refusalLog.shouldLog(datagram.sender, kind, summarisedAs.empty() ? why : summarisedAs,
                             nowMs)) {
        logWrite(LOG_WARNING, "Refusing %s (%s): %s", refusedCallsignText(callsignField).c_str(),
                 senderText(datagram.sender).c_str(), why.c_str());
        publisher.refused(callsignField, datagram.sender, rule, why, nowMs);
    }
}

void Relay::rateLimited(const Datagram& datagram, uint64_t warningsBefore, const char* what) {
    ++counters().rateLimited;
    if (rateLimits.warnings() != warningsBefore) {
        publisher.rateLimited(datagram.sender, what, nowMs);
    }
}

std::string Relay::senderText(const Endpoint& sender) const {
    if (const std::string* node = cluster.nodeAt(sender)) {
        return "node " + *node;
    }
    return sender.text();
}

void Relay::holdBack(const LinkedStation& station, const char* sourceField, bool last) {
    ++counters().framesHeldBack;
    if (station.heldBack.startsAnother(nowMs)) {
        const std::string talker =
            trimmedCallsign(ysf::printableCallsign(floorTalkerField.data()).c_str());
        logWriteSummed(HELD_BACK_SUMMARY, LOG_WARNING, "Holding back %s (%s) while %s talks",
                       ysf::printableCallsign(station.callsign.data()).c_str(),
                       senderText(station.endpoint).c_str(), talker.c_str());
        publisher.heldBack(station, sourceField, talker, nowMs);
    }
    station.heldBack.frame(nowMs, last);
}

void Relay::dropUnreachableStations() {
    // A bound per pass, so that a flood of ICMP errors cannot hold the pass up.
    for (int error = 0; error < UNREACHABLE_PER_PASS; ++error) {
        const auto unreachable = network.takeUnreachable();
        if (!unreachable) {
            break;
        }
        const LinkedStation* const station = table.find(unreachable->destination);
        // Anyone may send an ICMP message that quotes a gateway's address and port: a port
        // unreachable counts only from the gateway's own address, and a host unreachable (from
        // a router on the way) only once the gateway has missed its polls too.
        const bool believed = station != nullptr &&
                              (unreachable->portUnreachable
                                   ? unreachable->fromDestination
                                   : nowMs - station->lastPollMs >= UNREACHABLE_HOST_SILENCE_MS);
        if (believed && table.noteUnreachable(*station, nowMs)) {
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
        refusalLog.prune(nowMs);
        framePath.prune(nowMs);
        linkChurn.prune(nowMs);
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

std::size_t Relay::stationsRefusedBy(const AccessPolicy& candidate) const {
    return static_cast<std::size_t>(
        std::count_if(table.begin(), table.end(), [&](const auto& station) {
            return candidate.refusePoll(station.endpoint, station.callsign.data()).has_value();
        }));
}

void Relay::policyChanged(std::shared_ptr<const AccessPolicy> newPolicy) {
    policy = std::move(newPolicy);
    std::vector<const LinkedStation*> refused;
    for (const LinkedStation& station : table) {
        if (policy->refusePoll(station.endpoint, station.callsign.data())) {
            refused.push_back(&station);
        }
    }
    for (const LinkedStation* station : refused) {
        publisher.unlinked(*station, nowMs);
        table.removeBlocked(*station);
    }
}
