#include "relay/fan_out.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "network/packets.h"
#include "platform/last_error.h"
#include "support/log.h"

std::size_t chooseSenderThreads(uint32_t configured, unsigned cores) {
    if (configured != 0) {
        return configured;
    }
    // A thread for each core up to four: the loop mostly waits while they send, and on a
    // machine of few cores a sender thread left out is a core left idle under load.
    return std::clamp<std::size_t>(cores, 1, 4);
}

FanOut::FanOut(ReflectorNetwork& network_, uint32_t relayAfterPolls_, std::size_t senderThreads,
               std::chrono::milliseconds maxAge_)
    : network(network_), relayAfterPolls(relayAfterPolls_), maxAge(maxAge_) {
    if (senderThreads > 1 && network.senderForThreads() != nullptr) {
        pool = std::make_unique<SenderPool>(*network.senderForThreads(), senderThreads,
                                            SenderPool::QUEUE_CAPACITY, maxAge);
    }
}

void FanOut::polled(const LinkedStation& station) {
    if (station.polls == relayAfterPolls) {
        stale = true;
    }
}

void FanOut::refresh(const StationTable& table) {
    if (!stale && tableChanges == table.changes()) {
        return;
    }
    SenderPool::Destinations all;
    std::vector<SenderPool::Destinations> lists(pool ? pool->threads() : 0);
    for (const LinkedStation& station : table) {
        if (hears(station)) {
            all.push_back(station.endpoint);
            if (pool) {
                lists[station.sequence % lists.size()].push_back(all.back());
            }
        }
    }
    hearing = all.size();
    inTableOrder = std::make_shared<const SenderPool::Destinations>(std::move(all));
    shares.clear();
    for (auto& list : lists) {
        shares.push_back(std::make_shared<const SenderPool::Destinations>(std::move(list)));
    }
    stale = false;
    tableChanges = table.changes();
}

bool FanOut::spreads() const {
    return pool && (hearing >= SPREAD_FROM || !pool->idle());
}

void FanOut::hand(std::span<const uint8_t> datagram, const Endpoint& skip) {
    ++framesHanded;
    bool queueFull = false;
    for (std::size_t thread = 0; thread < shares.size(); ++thread) {
        if (!shares[thread]->empty() &&
            !pool->hand(thread, datagram, shares[thread], skip, framesHanded)) {
            full.fullDatagrams += shares[thread]->size();
            queueFull = true;
        }
    }
    full.fullFrames += queueFull ? 1 : 0;
}

void FanOut::relay(std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet,
                   const StationTable& table, const Endpoint& sender) {
    refresh(table);
    const auto data = std::span<const uint8_t>(packet).first(ysf::DATA_LENGTH);
    if (spreads()) {
        hand(data, sender);
    } else {
        network.sendDataToEach(data, *inTableOrder, sender);
    }
}

std::size_t FanOut::pollIfDue(uint32_t ms, const StationTable& table) {
    return pollTimer.due(ms) ? pollAll(table) : 0;
}

std::size_t FanOut::pollAll(const StationTable& table) {
    refresh(table);
    if (spreads()) {
        const auto poll = ysf::makePoll(ysf::REFLECTOR_CALLSIGN);
        ++framesHanded;
        for (std::size_t thread = 0; thread < shares.size(); ++thread) {
            if (!shares[thread]->empty()) {
                pool->handBehind(thread, poll, shares[thread], framesHanded);
            }
        }
    } else {
        network.sendPollToEach(*inTableOrder);
    }
    return hearing;
}

FanOut::Drops FanOut::drops() const {
    Drops now = full;
    if (pool) {
        const SenderPool::Dropped late = pool->staleDrops();
        now.lateFrames = late.frames;
        now.lateDatagrams = late.datagrams;
    }
    return now;
}

std::optional<FanOut::Drops> FanOut::reportFailures(uint64_t nowMs) {
    if (!pool) {
        return std::nullopt;
    }
    const SenderPool::Refusals refusals = pool->refusals();
    for (; refusalsLogged < refusals.count; ++refusalsLogged) {
        errno = refusals.lastError;
        logWriteLimited(LOG_ERROR, "Error returned from sendto, err: %lu",
                        platform::lastErrorCode());
    }
    const Drops now = drops();
    const bool dropped = now.lateFrames != said.lateFrames || now.fullFrames != said.fullFrames;
    if (!dropped || (saidMs && nowMs - *saidMs < DROPS_SUMMARY_MS)) {
        return std::nullopt;
    }
    const Drops since{now.lateDatagrams - said.lateDatagrams, now.lateFrames - said.lateFrames,
                      now.fullDatagrams - said.fullDatagrams, now.fullFrames - said.fullFrames};
    const auto say = [](uint64_t datagrams, uint64_t frames, const std::string& what) {
        if (frames != 0) {
            logWrite(LOG_WARNING, "The sender threads fell behind: %llu datagrams of %llu %s %s",
                     static_cast<unsigned long long>(datagrams),
                     static_cast<unsigned long long>(frames),
                     frames == 1 ? "frame or poll" : "frames or polls", what.c_str());
        }
    };
    say(since.lateDatagrams, since.lateFrames,
        "waited more than " + std::to_string(maxAge.count()) + " ms and were dropped");
    say(since.fullDatagrams, since.fullFrames, "found their queue full and were not sent");
    said = now;
    saidMs = nowMs;
    return since;
}
