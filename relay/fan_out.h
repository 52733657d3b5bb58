#pragma once

#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "network/protocol.h"
#include "network/reflector_network.h"
#include "network/sender_pool.h"
#include "relay/room_directory.h"
#include "relay/station_table.h"
#include "support/periodic_timer.h"

// Sends one datagram to every linked station that has polled at least `relayAfterPolls` times:
// a data packet's first 155 bytes, unchanged, to all of them but its sender, and the
// reflector's periodic poll. The stations that hear stand in an immutable list in table order,
// rebuilt only after the table changed or a station came to hear. With several sender threads
// each station also has a fixed share, dealt in the order stations first polled so that the
// shares are even, and each share is one thread's, so every station gets the frames in the
// order they were handed in; the periodic poll yields to them (SenderPool::handBehind). The loop
// sends itself, in table order, with one sender thread, with debug on, or when fewer than
// SPREAD_FROM stations hear and the threads have sent all they were handed. With rooms by DG-ID
// a frame goes to the stations in its room and those that listen to it, each room's hearers in
// lists of their own built with the others; the periodic poll still goes to every station that
// hears. The stations of a room's own port stand in a list of that port, which the loop sends to
// from that port: a room's frame goes to them too, and the periodic poll. A failed send does not
// stop the others.
class FanOut {
  public:
    // The most sender threads [Network] SendThreads may ask for.
    static constexpr uint32_t MAX_SENDER_THREADS = 16;

    // [Network]'s SendThreads and RelayAfterPolls.
    struct Settings {
        // As chooseSenderThreads reads it: 0 chooses from the cores.
        uint32_t sendThreads = 0;
        uint32_t relayAfterPolls = 1;

        bool operator==(const Settings&) const = default;
    };

    // `senderThreads` (as chosen from `settings`) of 1, or a network that shares no sender,
    // sends everything from the loop thread; a job that waits longer than `maxAge` for its
    // sender thread is dropped.
    FanOut(ReflectorNetwork& network, const Settings& settings, std::size_t senderThreads,
           std::chrono::milliseconds maxAge = SenderPool::MAX_AGE);

    // True when the station has polled often enough to be sent relayed data and periodic polls.
    bool hears(const LinkedStation& station) const { return station.polls >= relayAfterPolls; }

    // Tells the fan-out that the station's poll was counted, since it may now hear.
    void polled(const LinkedStation& station);

    // The rooms in force, which outlive the fan-out's use of them until the next call; null:
    // one room.
    void roomsAre(const RoomDirectory* directory);

    // Sends the frame to every station that hears in `room` (with rooms; else to every station
    // that hears), but its sender.
    void relay(std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet, const StationTable& table,
               const Endpoint& sender, uint8_t room = 0);
    // Sends the reflector's poll when its period has come round after `ms` more; returns to how
    // many stations.
    std::size_t pollIfDue(uint32_t ms, const StationTable& table);
    uint32_t msToNextPoll() const { return pollTimer.msToNext(); }

    // The datagrams the sender threads could not send in time, since the start: dropped for
    // waiting more than SenderPool::MAX_AGE, or kept from a full queue; and the frames (or
    // polls) they belonged to.
    struct Drops {
        uint64_t lateDatagrams = 0;
        uint64_t lateFrames = 0;
        uint64_t fullDatagrams = 0;
        uint64_t fullFrames = 0;
    };
    Drops drops() const;
    // Logs the sends the sender threads had refused since the last call, as the socket logs its
    // own; and, at most once a second while it lasts, how many datagrams the sender threads
    // dropped since the last summary. Returns those drops when it said them.
    std::optional<Drops> reportFailures(uint64_t nowMs);

    std::size_t senderThreads() const { return pool ? pool->threads() : 1; }

    static constexpr std::size_t SPREAD_FROM = 128;

  private:
    using Share = SenderPool::SharedDestinations;
    using Endpoints = std::vector<Endpoint>;
    // Who hears a datagram: how many; in table order, for the loop, while the loop may send to
    // them all (without sender threads, or while they are fewer than SPREAD_FROM), so that a
    // large table is not held twice; and split into the threads' shares, each sharing with the
    // share before it what stayed the same.
    struct Hearers {
        std::size_t count = 0;
        Endpoints inTableOrder;
        std::vector<Share> shares;
    };
    // Hearers while they are gathered, in buffers kept from one gathering to the next, so that
    // a table that changes at every frame costs no new lists of every station; each share is
    // built chunk by chunk against the hearers' share before it.
    struct Gathering {
        std::size_t count = 0;
        Endpoints inTableOrder;
        std::vector<DestinationList::Builder> shares;
        void start(std::size_t threads, const Hearers& before);
    };
    std::size_t pollAll(const StationTable& table);
    // Rebuilds the lists when they are stale.
    void refresh(const StationTable& table);
    // The rooms a station hears: its own and those it listens to.
    std::bitset<RoomDirectory::DG_IDS> roomsHeardBy(const LinkedStation& station) const;
    void add(Gathering& gathering, const LinkedStation& station) const;
    // Makes `hearers` the gathered ones, their shares sharing the chunks of the shares they had
    // that stayed the same; the gathering keeps the old list's buffer.
    static void share(Gathering& gathering, Hearers& hearers);
    // Whether a datagram to these hearers goes to the sender threads.
    bool spreads(const Hearers& hearers) const;
    void hand(std::span<const uint8_t> datagram, const Hearers& hearers, const Endpoint& skip);

    ReflectorNetwork& network;
    uint32_t relayAfterPolls;
    std::chrono::milliseconds maxAge;
    std::unique_ptr<SenderPool> pool;
    // The stations that hear, and with rooms those that hear in each room.
    Hearers everyone;
    std::vector<Hearers> byRoom;
    Gathering gatheringAll;
    std::vector<Gathering> gatheringRooms;
    // The stations that hear on each room's own port, in table order.
    std::map<uint16_t, std::vector<Endpoint>> byPort;
    const RoomDirectory* rooms = nullptr;
    bool stale = true;
    uint64_t tableChanges = 0;
    uint64_t refusalsLogged = 0;
    // The sends a full queue kept back, counted by the loop as it hands them.
    Drops full;
    uint64_t framesHanded = 0;
    // What the last summary of the drops counted up to, and when it was said.
    Drops said;
    std::optional<uint64_t> saidMs;
    static constexpr uint64_t DROPS_SUMMARY_MS = 1000;
    PeriodicTimer pollTimer{ysf::POLL_PERIOD_MS / 1000};
};

// The sender threads for `configured` ([Network] SendThreads, at most MAX_SENDER_THREADS): as
// configured, or for 0 one for each of the `cores` the process may use, at most 4. The
// network may still keep them all to the loop (ReflectorNetwork::senderForThreads).
std::size_t chooseSenderThreads(uint32_t configured, unsigned cores);
