#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include "network/packets.h"
#include "network/protocol.h"
#include "network/reflector_network.h"
#include "relay/fan_out.h"
#include "policy/rate_limits.h"
#include "policy/refusal_log.h"
#include "relay/status_publisher.h"
#include "policy/talk_guard.h"
#include "support/elapsed_clock.h"
#include "support/reflector_config.h"
#include "support/tick_timer.h"

// What the main loop keeps from one pass to the next, from the network start-up on.
struct LoopState {
    LoopState(const ReflectorConfig& config, const ElapsedClock& clock_, StatusFeed* feed,
              StatusPublisher::Identity identity, int64_t startedUtcMs)
        : network(config.port(), config.debug()),
          fanOut(network, config.relayAfterPolls(),
                 chooseSenderThreads(config.sendThreads(), std::thread::hardware_concurrency(),
                                     config.debug())),
          clock(clock_),
          rateLimits(config.maxPacketRate(), config.maxStatusRate(), config.maxStatusTotal()),
          talkGuard(config.talkTimeout(), config.blockTime()),
          publisher(feed, std::move(identity), config.lastHeard(), config.showAddresses(),
                    startedUtcMs),
          statusName(ysf::fixedWidth(config.name(), ysf::NAME_LENGTH)),
          statusDescription(ysf::fixedWidth(config.description(), ysf::DESCRIPTION_LENGTH)) {}

    ReflectorNetwork network;
    FanOut fanOut;
    ElapsedClock clock;
    // The loop's own time: the milliseconds of every pass so far, added up.
    uint64_t nowMs = 0;
    TickTimer pollTimer{1000, ysf::POLL_PERIOD_MS / 1000};
    TickTimer listTimer{1000, ysf::LIST_PERIOD_MS / 1000};
    // How often the slower checks run: the log file, the access list files, forgetting
    // idle sources.
    TickTimer upkeepTimer{1000, 5};
    // How often the service manager's watchdog is told that the loop is alive; runs only when
    // the service manager asks for it.
    TickTimer watchdogPingTimer{1000, 2};
    RateLimits rateLimits;
    TalkGuard talkGuard;
    RefusalLog refusalLog;
    StatusPublisher publisher;
    // The name and description of the status reply, cut or padded to 16 and 14 characters.
    std::string statusName;
    std::string statusDescription;
};
