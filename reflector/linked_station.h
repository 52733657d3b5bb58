#pragma once

#include <array>
#include <cstdint>

#include "network/protocol.h"
#include "support/tick_timer.h"

// One linked repeater or gateway, known by the exact pair of address and port it sends from.
// The callsign is the 10 bytes of its first poll, as they came, with a terminator behind them
// so that a field holding a zero byte prints only up to it.
struct LinkedStation {
    std::array<char, ysf::CALLSIGN_LENGTH + 1> callsign{};
    uint32_t address = 0;  // network byte order
    uint32_t port = 0;     // host byte order
    TickTimer linkTimer{1000, 60};
};
