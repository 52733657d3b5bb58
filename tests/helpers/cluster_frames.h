#pragma once

#include <cstdint>
#include <string>

#include "federation/cluster_message.h"
#include "network/protocol.h"

// Another node's frames as a test makes them.

// A frame whose bytes differ with its sequence, as every real frame's do.
inline ClusterFrame clusterFrameOf(const std::string& node, uint64_t sequence) {
    ClusterFrame frame;
    frame.node = node;
    frame.sequence = sequence;
    for (std::size_t byte = 0; byte < 8; ++byte) {
        frame.frame[ysf::DATA_LENGTH - 1 - byte] = static_cast<uint8_t>(sequence >> (8 * byte));
    }
    return frame;
}

// A frame of transmission `transmission`, which its node says started at `startedUtcMs`.
inline ClusterFrame clusterFrameOf(const std::string& node, uint64_t sequence,
                                   uint64_t transmission, int64_t startedUtcMs, bool last = false) {
    ClusterFrame frame = clusterFrameOf(node, sequence);
    frame.transmissionId = transmission;
    frame.startedUtcMs = startedUtcMs;
    frame.frame[ysf::CONTROL_OFFSET] = last ? ysf::END_OF_TRANSMISSION_BIT : 0;
    return frame;
}

inline std::string nodeName(std::size_t number) {
    // Appended, as GCC 12 warns falsely of the concatenation in a Release build.
    std::string name = "n";
    name += std::to_string(number);
    return name;
}
