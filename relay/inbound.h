#pragma once

#include <cstdint>
#include <optional>

#include "federation/cluster_message.h"
#include "federation/links.h"
#include "federation/reflector_link.h"
#include "network/datagram.h"
#include "network/reflector_network.h"
#include "relay/cluster_member.h"

// Where the datagram of a pass came from: the gateways' socket (from a station, or from anyone),
// a link (a data frame of its far reflector) or the bus (another node's frame, with the message
// it came in). The datagram itself is the pass's.
struct Inbound {
    enum class Origin { Station, Link, Bus };
    Origin origin = Origin::Station;
    const ReflectorLink* link = nullptr;
    std::optional<ClusterFrame> busFrame;
};

// Where a pass takes its one datagram: the gateways' socket, the links and the bus in turn, each
// going first in its turn, so that a flood on one cannot starve the others. A bus frame is put in
// the datagram as its node's record sends it.
class InboundSources {
  public:
    InboundSources(ReflectorNetwork& network_, Links& links_, ClusterMember& cluster_)
        : network(network_), links(links_), cluster(cluster_) {}

    std::optional<Inbound> take(Datagram& datagram, uint64_t nowMs);
    // Datagrams taken so far.
    uint64_t taken() const { return taken_; }

  private:
    std::optional<Inbound> fromLinks(Datagram& datagram, uint64_t nowMs);
    std::optional<Inbound> fromBus(Datagram& datagram, uint64_t nowMs);

    ReflectorNetwork& network;
    Links& links;
    ClusterMember& cluster;
    uint32_t firstSource = 0;
    uint64_t taken_ = 0;
};
