#include <algorithm>

#include "network/gateway_info.h"
#include "network/gateway_options.h"
#include "network/packets.h"
#include "network/protocol.h"
#include "relay/relay.h"
#include "support/log.h"

// The relay's work on what a station sends but its data frames (status requests, polls that
// link it or keep it linked, unlinks, its info and options), and the removals from the table
// that no datagram of the station brings: an unreachable address, a policy that refuses it.

void Relay::dispatch(const Datagram& datagram) {
    if (datagram.hasTag(ysf::STATUS_TAG)) {
        ++counts.statusRequests;
        const RateLimits::Verdict verdict = rateLimits.admitStatusRequest(datagram.sender, nowMs);
        if (verdict == RateLimits::Verdict::Admit) {
            answerStatus(datagram);
        } else {
            keptOut.rateLimited(rateLimits, datagram.sender,
                                verdict == RateLimits::Verdict::DropSaid, "status requests", nowMs);
        }
        return;
    }
    const LinkedStation* station = table.find(datagram.sender);
    if (station != nullptr && station->roomPort != datagram.via) {
        // Linked on another of the reflector's ports: a poll links it anew on this one, and
        // anything else is not its.
        if (datagram.hasTag(ysf::POLL_TAG)) {
            publisher.unlinked(*station, nowMs);
            table.unlink(*station);
        }
        station = nullptr;
    }
    if (datagram.hasTag(ysf::POLL_TAG)) {
        ++counts.pollsReceived;
        handlePoll(datagram, station);
    } else if (datagram.hasTag(ysf::UNLINK_TAG)) {
        ++counts.unlinksReceived;
        if (station != nullptr) {
            publisher.unlinked(*station, nowMs);
            admission.unlinked(station->endpoint, station->linkedMs, nowMs);
            table.unlink(*station);
        }
    } else if (datagram.hasTag(ysf::DATA_TAG)) {
        ++counts.dataReceived;
        if (station != nullptr) {
            handleData(datagram, Sender::station(*station));
        }
    } else {
        ++counts.otherReceived;
        // A gateway's info is kept, never relayed; its options ("YSFO") say the rooms it
        // listens to, when there are rooms.
        if (station != nullptr && datagram.hasTag(ysf::INFO_TAG)) {
            noteGatewayInfo(datagram, *station);
        } else if (station != nullptr && datagram.hasTag(ysf::OPTIONS_TAG)) {
            rooms.optionsFrom(*station, datagram.buffer().first(datagram.length), table);
        }
    }
}

void Relay::handlePoll(const Datagram& datagram, const LinkedStation* found) {
    if (found != nullptr) {
        table.refresh(*found, nowMs);
        retireEarlierPort(*found);
        fanOut.polled(*found);
        publisher.polled(*found, nowMs);
    } else if (mayLink(datagram)) {
        const LinkedStation& station =
            table.link(datagram.buffer().subspan(ysf::POLL_CALLSIGN_OFFSET, ysf::CALLSIGN_LENGTH),
                       datagram.sender, nowMs);
        if (datagram.via != 0) {
            table.linkedOn(station, datagram.via);
        }
        if (const LinkedStation* earlier = table.sameCallsignAtAddress(station)) {
            table.noteEarlierPort(station, earlier->endpoint);
        }
        rooms.linked(station, table, nowMs);
        publisher.linked(station, nowMs);
    } else {
        return;
    }
    ++counts.pollsSent;
    network.answerPoll(datagram.sender, datagram.via);
}

void Relay::retireEarlierPort(const LinkedStation& station) {
    const std::optional<Endpoint> earlierPort = table.earlierPortOf(station);
    if (!earlierPort) {
        return;
    }
    const LinkedStation* const earlier = table.find(*earlierPort);
    if (earlier == nullptr || earlier->callsign != station.callsign) {
        table.noteEarlierPort(station, std::nullopt);
    } else if (nowMs - earlier->lastPollMs >= StationTable::UNREACHABLE_QUIET_MS) {
        // The old port polls no more while the new one does: the gateway's NAT gave it a new
        // port, and the old mapping would echo every frame to it for a minute.
        publisher.unlinked(*earlier, nowMs);
        table.removeReplaced(*earlier, station);
        table.noteEarlierPort(station, std::nullopt);
    }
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

void Relay::noteGatewayInfo(const Datagram& datagram, const LinkedStation& station) {
    if (auto info = ysf::parseGatewayInfo(datagram.buffer().first(datagram.length))) {
        table.noteInfo(station, std::move(*info));
        publisher.stationChanged();
    }
}

void Relay::answerStatus(const Datagram& datagram) {
    if (const auto room = rooms.on() ? roomDirectory().roomOfPort(datagram.via) : std::nullopt) {
        // A registry lists a room's own port as a reflector of its own: the room's name,
        // description and stations.
        const Room& named = roomDirectory().room(*room);
        network.answerStatus(
            ysf::makeStatusReply(ysf::fixedWidth(named.name, ysf::NAME_LENGTH),
                                 ysf::fixedWidth(named.description, ysf::DESCRIPTION_LENGTH),
                                 stationsIn(*room)),
            datagram.sender, datagram.via);
        return;
    }
    // The room's count: the registry shows it to users.
    const std::size_t count = roomStations();
    const std::string reply =
        ysf::makeStatusReply(publisher.identity().name, publisher.identity().description,
                             static_cast<uint32_t>(std::min<std::size_t>(count, UINT32_MAX)));
    network.answerStatus(reply, datagram.sender);
}

uint32_t Relay::stationsIn(uint8_t room) {
    // Counted again only after the table changed, a station's room included.
    if (roomCountsAt != table.changes()) {
        roomCounts.fill(0);
        for (const LinkedStation& station : table) {
            if (station.place.room < roomCounts.size()) {
                ++roomCounts[station.place.room];
            }
        }
        roomCountsAt = table.changes();
    }
    return room < roomCounts.size() ? roomCounts[room] : 0;
}

void Relay::dropUnreachableStations() {
    // A bound per pass, so that a flood of ICMP errors cannot hold the pass up.
    constexpr int UNREACHABLE_PER_PASS = 64;
    for (int error = 0; error < UNREACHABLE_PER_PASS; ++error) {
        const auto unreachable = network.takeUnreachable();
        if (!unreachable) {
            break;
        }
        if (const LinkedStation* const station =
                table.noteUnreachable(unreachable->destination, unreachable->portUnreachable,
                                      unreachable->fromDestination, nowMs)) {
            ++counts.unreachable;
            publisher.unreachable(*station, nowMs);
            table.removeUnreachable(*station);
        }
    }
}

void Relay::policyChanged(std::shared_ptr<const AccessPolicy> newPolicy) {
    policy = std::move(newPolicy);
    for (const LinkedStation* station : StationAdmission::refusedBy(*policy, table)) {
        publisher.unlinked(*station, nowMs);
        table.removeBlocked(*station);
    }
}
