#include "relay/claim_numbers.h"

#include <unordered_map>

#include "network/protocol.h"
#include "relay/floor.h"

ClusterFloor::Claim ClaimNumbers::claimOf(const Endpoint& source, bool endOfTransmission,
                                          int64_t nowUtcMs, uint64_t nowMs) {
    Run& run = runs[source];
    if (run.id == 0 || run.ended || nowMs - run.lastMs > Floor::SILENCE_MS) {
        run.id = ++last;
        run.startedUtcMs = nowUtcMs;
    }
    run.lastMs = nowMs;
    run.ended = endOfTransmission;
    return ClusterFloor::Claim{node, run.id, run.startedUtcMs};
}

void ClaimNumbers::prune(uint64_t nowMs) {
    std::erase_if(runs, [nowMs](const auto& entry) {
        return nowMs - entry.second.lastMs > ysf::WATCHDOG_MS;
    });
}
