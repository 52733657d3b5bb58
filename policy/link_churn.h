#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "network/endpoint.h"

// Hosts that link and unlink over and over, such as garbage that happens to carry the poll and
// unlink tags from ever new ports: a host (an IPv4 address, or the IPv6 network of its first
// `ipv6PrefixLength` bits, as MaxStationsPerAddress counts it; whatever the port) whose stations
// unlinked more than MAX_UNLINKS_PER_MINUTE times in the last minute, each within
// SHORT_LINK_MS of linking, may link no new station for `blockTimeSeconds` (0: never). A host
// of many gateways that restart, each linked for longer, is no churn. Each block's beginning and
// end (with the number of links it refused) is kept for the caller to say (takeChanges); stations
// of the host that are linked stay linked.
class LinkChurn {
  public:
    static constexpr uint32_t MAX_UNLINKS_PER_MINUTE = 20;
    static constexpr uint64_t SHORT_LINK_MS = 10'000;

    LinkChurn(uint32_t blockTimeSeconds, uint32_t ipv6PrefixLength_)
        : blockTimeMs(uint64_t{blockTimeSeconds} * 1000), ipv6PrefixLength(ipv6PrefixLength_) {}

    // A station at `source`, linked at `linkedMs`, unlinked.
    void unlinked(const Endpoint& source, uint64_t linkedMs, uint64_t nowMs);
    // Whether a new station at `source` may link; a refusal is counted for the block's end.
    bool mayLink(const Endpoint& source, uint64_t nowMs);
    // Ends the blocks that are over and forgets unlinks older than a minute.
    void prune(uint64_t nowMs);

    // A block that began or ended.
    struct Change {
        bool began = false;
        // "192.0.2.7", or "2001:db8:1:2::/64" for an IPv6 network.
        std::string host;
        // Ended: the links it refused.
        uint64_t refused = 0;
    };
    // The changes since the last call, oldest first.
    std::vector<Change> takeChanges() { return std::exchange(changes, {}); }
    uint64_t blockSeconds() const { return blockTimeMs / 1000; }

  private:
    struct Block {
        uint64_t untilMs = 0;
        uint64_t refused = 0;
    };
    Endpoint hostOf(const Endpoint& source) const { return source.host(ipv6PrefixLength); }
    // "192.0.2.7", or "2001:db8:1:2::/64" for an IPv6 network.
    std::string hostText(const Endpoint& host) const;
    void noteEnd(const Endpoint& host, const Block& block);

    uint64_t blockTimeMs;
    uint32_t ipv6PrefixLength;
    // When each host's recent unlinks came, the last MAX_UNLINKS_PER_MINUTE + 1 at most.
    std::unordered_map<Endpoint, std::deque<uint64_t>, EndpointHash> unlinks;
    std::unordered_map<Endpoint, Block, EndpointHash> blocks;
    std::vector<Change> changes;
};
