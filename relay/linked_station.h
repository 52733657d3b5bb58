#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "network/endpoint.h"
#include "network/gateway_info.h"
#include "network/protocol.h"

// One linked repeater or gateway, known by the exact pair of address and port it sends from.
// The callsign is the 10 bytes of its first poll, as they came, with a terminator behind them.
// It is linked until the loop's clock reaches `linkDeadlineMs`, 60 s after its last poll.
struct LinkedStation {
    std::array<char, ysf::CALLSIGN_LENGTH + 1> callsign{};
    Endpoint endpoint;
    uint64_t linkedMs = 0;
    uint64_t lastPollMs = 0;
    uint64_t linkDeadlineMs = 0;
    // Rank in the order of first polls: lower means linked earlier.
    uint64_t sequence = 0;
    // Polls received, the first included.
    uint32_t polls = 0;
    // Whether a data frame of it was ever relayed: a station that has talked keeps its place in
    // a full table.
    bool talked = false;
    // The latest well-formed YSFI packet of it, if any: kept apart, since few gateways send one
    // and a record of thousands of stations would carry its texts' room for each.
    std::shared_ptr<const ysf::GatewayInfo> info;
};
