#pragma once

#include <array>

#include "network/protocol.h"

// The transmission in progress, while the watchdog runs: the gateway field of the packet that
// started it, and the source and destination, "??????????" while packets have carried them
// blank. Each field holds 10 bytes as they came, with a terminator behind them.
struct ActiveTransmission {
    std::array<char, ysf::CALLSIGN_LENGTH + 1> gatewayTag{};
    std::array<char, ysf::CALLSIGN_LENGTH + 1> source{};
    std::array<char, ysf::CALLSIGN_LENGTH + 1> destination{};
};
