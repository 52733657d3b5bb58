#include "relay/station_admission.h"

#include "support/log.h"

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
    } else if (settings.maxStationsPerAddress != 0 &&
               table.countAt(sender) >= settings.maxStationsPerAddress) {
        verdict.kind = Verdict::Kind::TooManyAtAddress;
    } else if (settings.maxStations != 0 && table.size() >= settings.maxStations) {
        verdict.makesWay = table.evictable(nowMs);
        if (verdict.makesWay == nullptr ||
            !evictions.take(EVICTIONS_PER_SECOND, EVICTIONS_SAVED_UP, nowMs)) {
            verdict = Verdict{Verdict::Kind::TableFull, {}, nullptr};
        }
    }
    sayChurn();
    return verdict;
}

void StationAdmission::sayChurn() {
    for (const LinkChurn::Change& change : churn.takeChanges()) {
        if (change.began) {
            logWrite(LOG_WARNING,
                     "Refusing new stations from %s for %llu s: its stations linked and unlinked "
                     "more than %u times in a minute",
                     change.host.c_str(), static_cast<unsigned long long>(churn.blockSeconds()),
                     LinkChurn::MAX_UNLINKS_PER_MINUTE);
        } else {
            logWrite(LOG_WARNING,
                     "New stations from %s may link again; %llu were refused meanwhile",
                     change.host.c_str(), static_cast<unsigned long long>(change.refused));
        }
    }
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
