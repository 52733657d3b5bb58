#pragma once

#include <array>
#include <cstdint>

#include "network/protocol.h"
#include "network/reflector_network.h"
#include "reflector/active_transmission.h"
#include "support/elapsed_clock.h"
#include "support/reflector_config.h"
#include "support/tick_timer.h"

// What the main loop works with, from the network start-up for the rest of the process.
struct LoopState {
    LoopState(const ReflectorConfig& config, const ElapsedClock& clock_)
        : network(config.name(), config.description(), config.port(), config.debug()),
          clock(clock_) {}

    ReflectorNetwork network;
    ElapsedClock clock;
    TickTimer pollTimer{1000, 5};
    TickTimer listTimer{1000, 120};
    // Runs exactly while a transmission is in progress.
    TickTimer watchdog{1000, 1, 500};
    // How often the log file is checked for having been removed.
    TickTimer logCheckTimer{1000, 5};
    ActiveTransmission transmission;
    // Holds the datagram of the pass, zeros behind it.
    std::array<uint8_t, ysf::RECEIVE_CAPACITY> receiveBuffer{};
    uint32_t senderAddress = 0;
    uint32_t senderPort = 0;
};
