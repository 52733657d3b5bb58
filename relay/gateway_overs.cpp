#include "relay/gateway_overs.h"

#include <algorithm>

void GatewayOvers::ended(const SourceKey& source, const OverQuality& quality) {
    Recent& recent = bySource[source];
    recent.overs[recent.next] = quality;
    recent.next = (recent.next + 1) % LAST_OVERS;
    recent.count = std::min(recent.count + 1, LAST_OVERS);
    GatewayQuality summary;
    summary.overs = static_cast<uint32_t>(recent.count);
    double jitter = 0;
    for (std::size_t index = 0; index < recent.count; ++index) {
        summary.expected += recent.overs[index].expected;
        summary.lost += recent.overs[index].lost;
        jitter += recent.overs[index].jitterMs;
    }
    summary.jitterMs = jitter / static_cast<double>(recent.count);
    recent.summary = std::make_shared<const GatewayQuality>(summary);
}

std::shared_ptr<const GatewayQuality> GatewayOvers::of(const SourceKey& source) const {
    const auto found = bySource.find(source);
    return found == bySource.end() ? nullptr : found->second.summary;
}
