#pragma once

#include <cstdint>

#include "federation/cluster_message.h"
#include "network/endpoint.h"
#include "relay/linked_station.h"

// Who sent a data frame, as the relay's rules judge it: a station of the table, a link's far
// reflector, or another node of the room with the bus message its frame came in. A station's
// record is its place in the table; a link's and a node's are records of their own, kept by the
// links' peers and by the room's member, that no table holds. A link's or a node's frames go to
// the room that their link or message names; a station's go where its place and its frame say.
class Sender {
  public:
    enum class Kind { Station, Link, Node };

    static Sender station(const LinkedStation& station) {
        return Sender(Kind::Station, station, nullptr, 0);
    }
    static Sender link(const LinkedStation& farSide, uint8_t room) {
        return Sender(Kind::Link, farSide, nullptr, room);
    }
    static Sender node(const LinkedStation& nodeRecord, const ClusterFrame& frame, uint8_t room) {
        return Sender(Kind::Node, nodeRecord, &frame, room);
    }

    Kind kind() const { return kind_; }
    const LinkedStation& record() const { return record_; }
    const Endpoint& endpoint() const { return record_.endpoint; }
    // A node's: the message its frame came in.
    const ClusterFrame& busFrame() const { return *busFrame_; }
    // A link's or a node's: the room its frames go to.
    uint8_t room() const { return room_; }

  private:
    Sender(Kind kind, const LinkedStation& record, const ClusterFrame* busFrame, uint8_t room)
        : kind_(kind), record_(record), busFrame_(busFrame), room_(room) {}

    Kind kind_;
    const LinkedStation& record_;
    const ClusterFrame* busFrame_;
    uint8_t room_;
};
