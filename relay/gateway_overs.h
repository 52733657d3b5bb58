#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "network/source_key.h"
#include "status/status_snapshot.h"

// How the last overs of each gateway came through, so that a sysop sees whose link is poor:
// of each source, its last LAST_OVERS overs' frames expected and lost and their mean jitter,
// shared with the status rows until the next over of that source ends. A source is forgotten
// when it leaves.
class GatewayOvers {
  public:
    static constexpr std::size_t LAST_OVERS = 10;

    // An over of `source` that ended, as measured.
    void ended(const SourceKey& source, const OverQuality& quality);
    void forget(const SourceKey& source) { bySource.erase(source); }
    // The summary of `source`'s last overs; null before its first.
    std::shared_ptr<const GatewayQuality> of(const SourceKey& source) const;
    bool empty() const { return bySource.empty(); }

  private:
    struct Recent {
        std::array<OverQuality, LAST_OVERS> overs{};
        std::size_t count = 0;
        std::size_t next = 0;
        std::shared_ptr<const GatewayQuality> summary;
    };
    std::unordered_map<SourceKey, Recent, SourceKeyHash> bySource;
};
