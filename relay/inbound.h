#pragma once

#include <optional>

#include "federation/cluster_message.h"
#include "federation/reflector_link.h"

// Where the datagram of a pass came from: the gateways' socket (from a station, or from anyone),
// a link (a data frame of its far reflector) or the bus (another node's frame, with the message
// it came in). The datagram itself is the pass's.
struct Inbound {
    enum class Origin { Station, Link, Bus };
    Origin origin = Origin::Station;
    const ReflectorLink* link = nullptr;
    std::optional<ClusterFrame> busFrame;
};
