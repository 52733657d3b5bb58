/*
 * Keeps the live transmissions sorted by start, node and number, so that the first entry names the
 * floor's holder.
 */
#include "relay/cluster_floor.h"

bool ClusterFloor::admit(const Claim& claim, bool endOfTransmission, uint64_t nowMs) {
    forgetQuiet(nowMs);
    const Key key{claim.startedUtcMs, claim.node, claim.transmissionId};
    const auto known = claims.find(key);
    if (known == claims.end() && claims.size() >= MOST_CLAIMS) {
        return false;
    }
    // Judged before the end bit erases the claim, so the holder's last frame is still relayed and
    // the next in order follows it.
    const bool holds = claims.empty() || claims.begin()->first >= key;
    if (endOfTransmission) {
        claims.erase(key);
    } else {
        claims[key] = nowMs;
    }
    return holds;
}

void ClusterFloor::forgetQuiet(uint64_t nowMs) {
    if (forgottenMs == nowMs) {
        return;
    }
    forgottenMs = nowMs;
    for (auto claim = claims.begin(); claim != claims.end();) {
        claim = nowMs - claim->second > QUIET_MS ? claims.erase(claim) : std::next(claim);
    }
}
