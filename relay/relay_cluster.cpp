/*
 * Turns a frame from the bus into an ordinary datagram, so that handleData can treat another
 * node's frame like a gateway's. The cluster supplies a station record and an endpoint for each
 * node, and that endpoint later leads senderText back to the node's name.
 */
#include <algorithm>

#include "network/packets.h"
#include "policy/access_list.h"
#include "relay/relay.h"

// The relay's side of a room spread over nodes: the frames it takes from the bus, the room's
// floor, this node's presence for the others, and how the log names another node.

bool Relay::takeFromBus(Datagram& datagram) {
    if (!cluster.on()) {
        return false;
    }
    // The taken frame is kept in a member, so it outlives this call along with its node and claim.
    takenFromBus = cluster.take(nowMs);
    if (!takenFromBus) {
        return false;
    }
    std::copy(takenFromBus->frame.begin(), takenFromBus->frame.end(), datagram.bytes.begin());
    datagram.length = takenFromBus->frame.size();
    datagram.sender = cluster.peerOf(takenFromBus->node).endpoint;
    ++taken;
    return true;
}

void Relay::handleBusFrame(const Datagram& datagram, const ClusterFrame& frame) {
    ++counters().dataReceived;
    lastDataMs = nowMs;
    handleData(datagram, cluster.peerOf(frame.node), Origin::Bus, &frame);
}

bool Relay::clusterFloorAdmits(const LinkedStation& station, const char* sourceField,
                               const ClusterFloor::Claim& claim, bool last) {
    if (clusterFloor.admit(claim, last, nowMs)) {
        return true;
    }
    // A refused claim is held back here, so the caller has only to stop.
    holdBack(station, sourceField, last);
    return false;
}

ClusterPresence Relay::presence() const {
    ClusterPresence presence;
    presence.count = table.size();
    presence.stations.reserve(table.size());
    for (const LinkedStation& station : table) {
        // The link time is counted on this relay's own clock, which means nothing to another node,
        // so it is sent as UTC.
        presence.stations.push_back(
            RoomStation{trimmedCallsign(ysf::printableCallsign(station.callsign.data()).c_str()),
                        publisher.stationId(station.endpoint), publisher.utcMs(station.linkedMs)});
    }
    return presence;
}

std::string Relay::senderText(const Endpoint& sender) const {
    if (const std::string* node = cluster.nodeAt(sender)) {
        return "node " + *node;
    }
    return sender.text();
}
