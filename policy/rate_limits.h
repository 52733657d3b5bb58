#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "network/endpoint.h"

// A token bucket on the loop's millisecond clock: `rate` tokens a second, at most `burst`
// saved up. A rate of 0 takes every datagram.
class TokenBucket {
  public:
    TokenBucket() = default;
    // Starts full: `burst` tokens saved up at `nowMs`.
    TokenBucket(uint32_t burst, uint64_t nowMs);

    // Takes one token; false when none is left.
    bool take(uint32_t rate, uint32_t burst, uint64_t nowMs);
    // True when the bucket has filled up again, so forgetting it changes nothing.
    bool isFull(uint32_t rate, uint32_t burst, uint64_t nowMs) const;

  private:
    uint64_t milliTokens = 0;
    uint64_t lastMs = 0;
};

// The limits per source (address and port) that are checked before any other work: every
// datagram (`MaxPacketRate` a second, twice that saved up), status requests per source
// (`MaxStatusRate`) and in all (`MaxStatusTotal`), so the reflector cannot be made an
// amplifier. The excess of a source is to be said at its first drop, and then, while it goes
// on, once a minute with every drop of that minute counted; prune() adds the count of a minute
// that ended with drops nobody has said yet, and the time they fell in. It says nothing itself:
// the caller takes each Warning and writes it (takeWarnings). Sources whose
// buckets are full again and whose drops were said are forgotten every few seconds, and past
// SOURCES_TRACKED sources a new one is not limited, so a flood from spoofed addresses cannot
// grow the memory without end.
class RateLimits {
  public:
    // [Network] MaxPacketRate, MaxStatusRate and MaxStatusTotal, a second; 0: no limit.
    struct Settings {
        uint32_t maxPacketRate = 50;
        uint32_t maxStatusRate = 2;
        uint32_t maxStatusTotal = 200;

        bool operator==(const Settings&) const = default;
    };

    explicit RateLimits(const Settings& settings);

    // Whether a datagram may go on; when not, whether this drop was said in the log now.
    enum class Verdict { Admit, Drop, DropSaid };
    Verdict admitDatagram(const Endpoint& source, uint64_t nowMs);
    Verdict admitStatusRequest(const Endpoint& source, uint64_t nowMs);
    // Notes the drops of a minute that ended, and forgets idle sources; the loop calls it every
    // few seconds.
    void prune(uint64_t nowMs);

    // A source's drops to be said: at a drop (`atDrop`), those of the last minute ("N dropped in
    // the last 60 s"); after it, those since, with the time they fell in and how long ago the
    // last of them ("N dropped in 0.4 s, the last 59.6 s ago").
    struct Warning {
        Endpoint source;
        // "datagrams" or "status requests".
        const char* what = "";
        uint32_t dropped = 0;
        bool atDrop = true;
        uint64_t spanMs = 0;
        uint64_t agoMs = 0;
    };
    // The warnings since the last call, oldest first.
    std::vector<Warning> takeWarnings() { return std::exchange(warnings, {}); }

    static constexpr std::size_t SOURCES_TRACKED = 200'000;

  private:
    struct Source {
        TokenBucket datagrams;
        TokenBucket statusRequests;
        uint64_t lastWarningMs = 0;
        uint32_t droppedSinceWarning = 0;
        // When the first and the last of the drops since the warning fell.
        uint64_t firstDropMs = 0;
        uint64_t lastDropMs = 0;
        // What the last drop was of: "datagrams" or "status requests".
        const char* dropped = "";
        bool warned = false;
    };
    Source* find(const Endpoint& source, uint64_t nowMs);
    // Drop or DropSaid.
    Verdict warn(Source& from, const Endpoint& source, const char* what, uint64_t nowMs);
    void noteWarning(Source& from, const Endpoint& source, uint64_t nowMs, bool atDrop);

    uint32_t packetRate;
    uint32_t statusRate;
    uint32_t statusTotalRate;
    TokenBucket statusTotal;
    std::unordered_map<Endpoint, Source, EndpointHash> sources;
    std::vector<Warning> warnings;
};
