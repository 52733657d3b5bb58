#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>

#include "network/endpoint.h"

// Hosts that link and unlink over and over, such as garbage that happens to carry the poll and
// unlink tags from ever new ports: a host (an address, whatever the port) whose stations
// unlinked more than MAX_UNLINKS_PER_MINUTE times in the last minute, each within
// SHORT_LINK_MS of linking, may link no new station for `blockTimeSeconds` (0: never). A host
// of many gateways that restart, each linked for longer, is no churn. The block is logged once at
// Warning as it begins, and as it ends with the number of links it refused; stations of the host
// that are linked stay linked.
class LinkChurn {
  public:
    static constexpr uint32_t MAX_UNLINKS_PER_MINUTE = 20;
    static constexpr uint64_t SHORT_LINK_MS = 10'000;

    explicit LinkChurn(uint32_t blockTimeSeconds)
        : blockTimeMs(uint64_t{blockTimeSeconds} * 1000) {}

    // A station at `source`, linked at `linkedMs`, unlinked.
    void unlinked(const Endpoint& source, uint64_t linkedMs, uint64_t nowMs);
    // Whether a new station at `source` may link; a refusal is counted for the block's end.
    bool mayLink(const Endpoint& source, uint64_t nowMs);
    // Ends the blocks that are over and forgets unlinks older than a minute.
    void prune(uint64_t nowMs);

  private:
    struct Block {
        uint64_t untilMs = 0;
        uint64_t refused = 0;
    };
    static Endpoint hostOf(const Endpoint& source) { return {source.address, 0}; }
    static void logEnd(const Endpoint& host, const Block& block);

    uint64_t blockTimeMs;
    // When each host's recent unlinks came, the last MAX_UNLINKS_PER_MINUTE + 1 at most.
    std::unordered_map<Endpoint, std::deque<uint64_t>, EndpointHash> unlinks;
    std::unordered_map<Endpoint, Block, EndpointHash> blocks;
};
