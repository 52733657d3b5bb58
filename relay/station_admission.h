#pragma once

#include <cstdint>
#include <vector>

#include "network/endpoint.h"
#include "policy/access_policy.h"
#include "policy/link_churn.h"
#include "policy/rate_limits.h"
#include "relay/linked_station.h"
#include "relay/station_table.h"

// Whether a new station may link, in this order: the access lists, the link-churn block, the
// caps on the table (`MaxStationsPerAddress`, `MaxStations`; 0: none). In a full table a station
// that never talked and has not polled for a while makes way, so that silent spoofed entries
// cannot keep a real gateway out: at most EVICTIONS_PER_SECOND a second, EVICTIONS_SAVED_UP at
// once. It decides, and says each link-churn block as it begins and ends; the relay removes,
// links, counts and says the rest.
class StationAdmission {
  public:
    static constexpr uint32_t EVICTIONS_PER_SECOND = 1;
    static constexpr uint32_t EVICTIONS_SAVED_UP = 10;

    struct Verdict {
        enum class Kind { Link, Refused, Churning, TooManyAtAddress, TableFull };
        Kind kind = Kind::Link;
        // Refused: by which list and rule.
        AccessPolicy::Refusal refusal;
        // Link: the station that makes way for it first, or null.
        const LinkedStation* makesWay = nullptr;
    };

    // [Network] MaxStations and MaxStationsPerAddress; 0: no cap.
    struct Settings {
        uint32_t maxStations = 2000;
        uint32_t maxStationsPerAddress = 32;

        bool operator==(const Settings&) const = default;
    };

    StationAdmission(const Settings& settings_, uint32_t blockTimeSeconds,
                     uint32_t ipv6PrefixLength)
        : settings(settings_), churn(blockTimeSeconds, ipv6PrefixLength) {}

    Verdict mayLink(const Endpoint& sender, const char* callsignField, const AccessPolicy& policy,
                    const StationTable& table, uint64_t nowMs);
    // A station unlinked itself, for the churn block.
    void unlinked(const Endpoint& station, uint64_t linkedMs, uint64_t nowMs) {
        churn.unlinked(station, linkedMs, nowMs);
        sayChurn();
    }
    void prune(uint64_t nowMs) {
        churn.prune(nowMs);
        sayChurn();
    }
    // The linked stations that `policy` refuses, as a new policy would remove them.
    static std::vector<const LinkedStation*> refusedBy(const AccessPolicy& policy,
                                                       const StationTable& table);

  private:
    // Logs at Warning each churn block that began or ended.
    void sayChurn();

    Settings settings;
    LinkChurn churn;
    TokenBucket evictions{EVICTIONS_SAVED_UP, 0};
};
