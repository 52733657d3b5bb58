#pragma once

#include <array>
#include <cstdint>

#include "federation/cluster_message.h"
#include "network/endpoint.h"
#include "network/protocol.h"
#include "network/source_key.h"
#include "relay/linked_station.h"

// What names a link's far reflector in the log and the status: the 10 bytes of its callsign
// field with a terminator behind them, and the endpoint it sends from.
struct SenderName {
    std::array<char, ysf::CALLSIGN_LENGTH + 1> callsign{};
    Endpoint endpoint;
};

// What names another node of the room: its name as a callsign field, with a terminator, and the
// key its frames are known by here.
struct NodeName {
    std::array<char, ysf::CALLSIGN_LENGTH + 1> callsign{};
    SourceKey key;
};

// Who sent a data frame, as the relay's rules judge it: a station of the table, a link's far
// reflector, or another node of the room with the bus message its frame came in. A station is
// its place in the table; a link and a node are named by records of their own, kept by the
// links' peers and by the room's member, that no table holds. A station and a link send from
// an endpoint; a node's frames come over the bus, from none. A link's or a node's frames go to
// the room that their link or message names; a station's go where its place and its frame say.
// It refers to the records it was made from, which outlive the pass.
class Sender {
  public:
    enum class Kind { Station, Link, Node };

    static Sender station(const LinkedStation& station) {
        return Sender(Kind::Station, station.callsign.data(), &station.endpoint, station.endpoint,
                      &station, nullptr, 0);
    }
    static Sender link(const SenderName& farSide, uint8_t room) {
        return Sender(Kind::Link, farSide.callsign.data(), &farSide.endpoint, farSide.endpoint,
                      nullptr, nullptr, room);
    }
    static Sender node(const NodeName& node, const ClusterFrame& frame, uint8_t room) {
        return Sender(Kind::Node, node.callsign.data(), nullptr, node.key, nullptr, &frame, room);
    }

    Kind kind() const { return kind_; }
    // The 10 bytes of its callsign field, with a terminator behind them.
    const char* callsign() const { return callsign_; }
    // A station's or a link's endpoint; null for a node.
    const Endpoint* endpoint() const { return endpoint_; }
    // What the records of each source know it by.
    const SourceKey& key() const { return key_; }
    // A station's place in the table; null for a link or a node.
    const LinkedStation* station() const { return station_; }
    // A node's: the message its frame came in.
    const ClusterFrame& busFrame() const { return *busFrame_; }
    // A link's or a node's: the room its frames go to.
    uint8_t room() const { return room_; }

  private:
    Sender(Kind kind, const char* callsign, const Endpoint* endpoint, const SourceKey& key,
           const LinkedStation* station, const ClusterFrame* busFrame, uint8_t room)
        : kind_(kind),
          callsign_(callsign),
          endpoint_(endpoint),
          key_(key),
          station_(station),
          busFrame_(busFrame),
          room_(room) {}

    Kind kind_;
    const char* callsign_;
    const Endpoint* endpoint_;
    SourceKey key_;
    const LinkedStation* station_;
    const ClusterFrame* busFrame_;
    uint8_t room_;
};
