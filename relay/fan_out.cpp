#include "relay/fan_out.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "network/packets.h"
#include "platform/last_error.h"
#include "support/log.h"

// A core count of 0 still gives one thread; 2 cores give 2 and 16 give 4. A configured count is
// returned unclamped.
std::size_t chooseSenderThreads(uint32_t configured, unsigned cores) {
    if (configured != 0) {
        return configured;
    }
    // A thread for each core up to four: the loop mostly waits while they send, and on a
    // machine of few cores a sender thread left out is a core left idle under load.
    return std::clamp<std::size_t>(cores, 1, 4);
}

FanOut::FanOut(ReflectorNetwork& network_, const Settings& settings, std::size_t senderThreads,
               std::chrono::milliseconds maxAge_)
    : network(network_), relayAfterPolls(settings.relayAfterPolls), maxAge(maxAge_) {
    if (senderThreads > 1 && network.senderForThreads() != nullptr) {
        pool = std::make_unique<SenderPool>(*network.senderForThreads(), senderThreads,
                                            SenderPool::QUEUE_CAPACITY, maxAge);
    }
}

// The test is for equality: with a threshold of 3 only the third poll makes the lists stale, and
// later polls cost no rebuild.
void FanOut::polled(const LinkedStation& station) {
    if (station.polls == relayAfterPolls) {
        stale = true;
    }
}

void FanOut::roomsAre(const RoomDirectory* directory) {
    rooms = directory;
    stale = true;
}

// Needs rooms to be set. With one bit for each room, a station that listens to two DG-IDs of the
// same room is listed there once.
std::bitset<RoomDirectory::DG_IDS> FanOut::roomsHeardBy(const LinkedStation& station) const {
    std::bitset<RoomDirectory::DG_IDS> heard;
    heard.set(rooms->roomOf(station.place.room));
    for (std::size_t dgId = 0; station.place.listens.any() && dgId < RoomDirectory::DG_IDS;
         ++dgId) {
        if (station.place.listens.test(dgId)) {
            heard.set(rooms->roomOf(static_cast<uint8_t>(dgId)));
        }
    }
    return heard;
}

void FanOut::add(Gathering& gathering, const LinkedStation& station) const {
    ++gathering.count;
    if (!pool || gathering.inTableOrder.size() < SPREAD_FROM) {
        gathering.inTableOrder.push_back(station.endpoint);
    }
    if (pool) {
        gathering.shares[station.sequence % gathering.shares.size()].add(station.endpoint);
    }
}

void FanOut::Gathering::start(std::size_t threads, const Hearers& before) {
    count = 0;
    inTableOrder.clear();
    shares.resize(threads);
    for (std::size_t thread = 0; thread < threads; ++thread) {
        shares[thread].start(thread < before.shares.size() ? before.shares[thread].get() : nullptr);
    }
}

void FanOut::share(Gathering& gathering, Hearers& hearers) {
    hearers.count = gathering.count;
    hearers.inTableOrder.swap(gathering.inTableOrder);
    if (hearers.count > hearers.inTableOrder.size()) {
        hearers.inTableOrder.clear();
    }
    std::vector<Share> shares;
    for (DestinationList::Builder& builder : gathering.shares) {
        shares.push_back(std::make_shared<const DestinationList>(builder.finish()));
    }
    hearers.shares = std::move(shares);
}

void FanOut::refresh(const StationTable& table) {
    if (!stale && tableChanges == table.changes()) {
        return;
    }
    const std::size_t threads = pool ? pool->threads() : 0;
    gatheringAll.start(threads, everyone);
    gatheringRooms.resize(rooms != nullptr ? RoomDirectory::DG_IDS : 0);
    byRoom.resize(gatheringRooms.size());
    for (std::size_t room = 0; room < gatheringRooms.size(); ++room) {
        gatheringRooms[room].start(threads, byRoom[room]);
    }
    byPort.clear();
    for (const LinkedStation& station : table) {
        if (!hears(station)) {
            continue;
        }
        if (station.roomPort != 0) {
            byPort[station.roomPort].push_back(station.endpoint);
            continue;
        }
        add(gatheringAll, station);
        if (rooms != nullptr) {
            const auto heard = roomsHeardBy(station);
            for (std::size_t room = 0; room < heard.size(); ++room) {
                if (heard.test(room)) {
                    add(gatheringRooms[room], station);
                }
            }
        }
    }
    share(gatheringAll, everyone);
    for (std::size_t room = 0; room < gatheringRooms.size(); ++room) {
        if (gatheringRooms[room].count == 0) {
            byRoom[room] = Hearers{};
        } else {
            share(gatheringRooms[room], byRoom[room]);
        }
    }
    stale = false;
    tableChanges = table.changes();
}

bool FanOut::spreads(const Hearers& hearers) const {
    return pool && (hearers.count >= SPREAD_FROM || !pool->idle());
}

// All shares of one datagram carry the same framesHanded number. A full queue loses only its own
// share: if queues refuse shares of 40 and 41, fullDatagrams grows by 81 but fullFrames by 1.
void FanOut::hand(std::span<const uint8_t> datagram, const Hearers& hearers, const Endpoint& skip) {
    ++framesHanded;
    bool queueFull = false;
    for (std::size_t thread = 0; thread < hearers.shares.size(); ++thread) {
        const Share& share = hearers.shares[thread];
        if (!share->empty() && !pool->hand(thread, datagram, share, skip, framesHanded)) {
            full.fullDatagrams += share->size();
            queueFull = true;
        }
    }
    full.fullFrames += queueFull ? 1 : 0;
}

void FanOut::relay(std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet,
                   const StationTable& table, const Endpoint& sender, uint8_t room) {
    refresh(table);
    const auto data = std::span<const uint8_t>(packet).first(ysf::DATA_LENGTH);
    const Hearers& hearers = rooms != nullptr && room < byRoom.size() ? byRoom[room] : everyone;
    if (spreads(hearers)) {
        hand(data, hearers, sender);
    } else {
        network.sendDataToEach(data, hearers.inTableOrder, sender);
    }
    if (const uint16_t port = rooms != nullptr ? rooms->portOf(room) : 0) {
        if (const auto onPort = byPort.find(port); onPort != byPort.end()) {
            network.sendDataToEach(data, onPort->second, sender, port);
        }
    }
}

std::size_t FanOut::pollIfDue(uint32_t ms, const StationTable& table) {
    return pollTimer.due(ms) ? pollAll(table) : 0;
}

std::size_t FanOut::pollAll(const StationTable& table) {
    refresh(table);
    if (spreads(everyone)) {
        const auto poll = ysf::makePoll(ysf::REFLECTOR_CALLSIGN);
        ++framesHanded;
        for (std::size_t thread = 0; thread < everyone.shares.size(); ++thread) {
            if (!everyone.shares[thread]->empty()) {
                pool->handBehind(thread, poll, everyone.shares[thread], framesHanded);
            }
        }
    } else {
        network.sendPollToEach(everyone.inTableOrder);
    }
    std::size_t polled = everyone.count;
    for (const auto& [port, stations] : byPort) {
        network.sendPollToEach(stations, port);
        polled += stations.size();
    }
    return polled;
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
    // The pool's count is cumulative: with 5 refused and 3 logged, two lines follow, both with the
    // latest error. errno is set in each round because logging may change it.
    for (; refusalsLogged < refusals.count; ++refusalsLogged) {
        errno = refusals.lastError;
        logWriteLimited(LOG_ERROR, "Error returned from sendto, err: %lu",
                        platform::lastErrorCode());
    }
    const Drops now = drops();
    const bool dropped = now.lateFrames != said.lateFrames || now.fullFrames != said.fullFrames;
    // The first drops are told at once. After a summary at 5000 ms, drops seen at 5400 wait; said
    // stays as it was, so they are counted in a summary from 6000 on.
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
