#pragma once

#include <cstdint>
#include <unordered_map>

#include "network/endpoint.h"

// Which refusals to log: a source (address and port) is named at most once per 10 minutes,
// so a refused host that keeps sending cannot fill the log. Sources not seen for 10 minutes
// are forgotten, and past SOURCES_TRACKED sources new ones are not logged at all.
class RefusalLog {
  public:
    bool shouldLog(const Endpoint& source, uint64_t nowMs);
    void prune(uint64_t nowMs);

    static constexpr uint64_t PERIOD_MS = 600'000;
    static constexpr std::size_t SOURCES_TRACKED = 100'000;

  private:
    std::unordered_map<Endpoint, uint64_t, EndpointHash> lastLoggedMs;
};
