/*
 * Tries the rules in turn and lets the first that objects decide, changing neither the policy nor
 * the table. What it keeps between calls is the churn record and the tokens for evictions.
 */
#include "relay/station_admission.h"

StationAdmission::Verdict StationAdmission::mayLink(const Endpoint& sender,
                                                    const char* callsignField,
                                                    const AccessPolicy& policy,
                                                    const StationTable& table, uint64_t nowMs) {
    Verdict verdict;
    if (const auto refusal = policy.refusePoll(sender, callsignField)) {
        verdict.kind = Verdict::Kind::Refused;
        verdict.refusal = *refusal;
    } else if (!churn.mayLink(sender, nowMs)) {
        verdict.kind = Verdict::Kind::Churning;
    } else if (maxStationsPerAddress != 0 && table.countAt(sender) >= maxStationsPerAddress) {
        verdict.kind = Verdict::Kind::TooManyAtAddress;
    } else if (maxStations != 0 && table.size() >= maxStations) {
        verdict.makesWay = table.evictable(nowMs);
        // A token is taken only once there is a station to evict, so attempts that find none do
        // not use up the allowance.
        if (verdict.makesWay == nullptr ||
            !evictions.take(EVICTIONS_PER_SECOND, EVICTIONS_SAVED_UP, nowMs)) {
            verdict = Verdict{Verdict::Kind::TableFull, {}, nullptr};
        }
    }
    return verdict;
}

// Gathers pointers instead of removing, since removing a station inside the loop would invalidate
// the iterator standing on it. A pointer holds until its station is removed.
std::vector<const LinkedStation*> StationAdmission::refusedBy(const AccessPolicy& policy,
                                                              const StationTable& table) {
    std::vector<const LinkedStation*> refused;
    for (const LinkedStation& station : table) {
        if (policy.refusePoll(station.endpoint, station.callsign.data())) {
            refused.push_back(&station);
        }
    }
    return refused;
}
