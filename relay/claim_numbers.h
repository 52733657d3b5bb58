#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "network/endpoint.h"
#include "relay/cluster_floor.h"

// The numbers of this node's transmissions in a room spread over nodes: a frame of a local
// source belongs to the source's last transmission while its frames come at most
// Floor::SILENCE_MS apart and none had the end bit, else to a new one that starts now. Numbers
// start from the start time, so that they keep counting up across restarts; a source silent
// for a watchdog period is forgotten when pruned.
class ClaimNumbers {
  public:
    ClaimNumbers(std::string node_, uint64_t firstNumber)
        : node(std::move(node_)), last(firstNumber) {}

    // The claim of a frame of `source` at `nowMs`, when this node's UTC clock reads `nowUtcMs`.
    ClusterFloor::Claim claimOf(const Endpoint& source, bool endOfTransmission, int64_t nowUtcMs,
                                uint64_t nowMs);
    void prune(uint64_t nowMs);

  private:
    struct Run {
        uint64_t id = 0;
        int64_t startedUtcMs = 0;
        uint64_t lastMs = 0;
        bool ended = false;
    };
    std::string node;
    uint64_t last;
    std::unordered_map<Endpoint, Run, EndpointHash> runs;
};
