#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "federation/cluster_queues.h"
#include "federation/cluster_settings.h"
#include "federation/links.h"
#include "network/datagram.h"
#include "network/reflector_network.h"
#include "policy/access_policy.h"
#include "policy/rate_limits.h"
#include "relay/cluster_member.h"
#include "relay/fan_out.h"
#include "relay/frame_path.h"
#include "relay/inbound.h"
#include "relay/kept_out.h"
#include "relay/link_peers.h"
#include "relay/position_gate.h"
#include "relay/rooms.h"
#include "relay/sender.h"
#include "relay/station_admission.h"
#include "relay/station_table.h"
#include "relay/status_publisher.h"
#include "status/status_feed.h"
#include "support/periodic_timer.h"

// Every setting the relay uses, read from the configuration once at start-up.
struct RelaySettings {
    ReflectorNetwork::Settings network;
    FanOut::Settings fanOut;
    // TalkTimeout, BlockTime, SingleTalker and ShortTakesPerMinute.
    FramePath::Settings talk;
    RateLimits::Settings limits;
    StationAdmission::Settings admission;
    // The bits of an IPv6 address that MaxStationsPerAddress counts as one address.
    uint32_t ipv6PrefixLength = StationTable::DEFAULT_IPV6_PREFIX_LENGTH;
    // Frames a second one link may bring in, twice that saved up; 0: no bound.
    uint32_t linkFrameRate = 50;
    StatusPublisher::Settings publisher;
    // [Rooms]: where a gateway starts and to which every DG-ID belongs that names no room, and
    // how long a station may be away from it without a frame; used once rooms are handed in.
    uint32_t homeRoom = 0;
    uint32_t returnAfterSeconds = Rooms::Settings{}.returnAfterSeconds;
    // The room spread over nodes: used with the cluster's queues only.
    ClusterSettings cluster;
    // Positions to APRS-IS: used with the client only.
    AprsSettings aprs;

    bool operator==(const RelaySettings&) const = default;
};

// The reflector's work, one pass at a time, built whole from its settings: it owns the
// network, the station table, the frame path, the fan-out, the limits, the admission of new
// stations, the links' far reflectors, this node's part in a room, what it tells of what it
// kept out, and the status publisher. A pass first advances the timers by its milliseconds,
// which end when the loop's wait ended (periodic polls, link expiry, watchdog, listing), then
// takes at most one datagram, admits it (the per-source limits first) and dispatches it by its
// tag at that time, reads the unreachable answers, does its upkeep and publishes the status.
// The rooms it asks decide; it acts on what they answer. Its time is the sum of the
// milliseconds handed to pass(); it reads a clock only to measure how long a fan-out took, and
// no file: the access policy is handed in.
class Relay {
  public:
    // `feed` may be null: then the publisher only counts. With `cluster`, this node shares its
    // room with the other nodes on that bus.
    Relay(const RelaySettings& settings, std::shared_ptr<const AccessPolicy> policy,
          StatusFeed* feed, StatusPublisher::Identity identity, int64_t startedUtcMs,
          ClusterQueues* cluster = nullptr, AprsClient* aprs = nullptr);

    // Opens the network; false when the socket cannot be opened or bound (logged).
    bool open() { return network.open(); }

    void pass(uint32_t ms);

    // Milliseconds until one of its timers is due (polls, expiry, watchdog, listing, upkeep,
    // status publishing); 0 when one is due now.
    uint64_t msToNextDeadline() const;

    // The room's links to other reflectors, from the links file: unchanged lines keep their
    // links, removed ones unlink. False when a new link's socket could not be made (logged).
    bool linksChanged(const std::vector<LinkEntry>& entries);
    // The links' sockets, for the wait between passes; they change only with linksChanged().
    std::vector<int> linkDescriptors() const { return links.descriptors(); }

    // The rooms by DG-ID of the rooms file: from the first call on, frames go by room. The rooms'
    // own ports open (a port that cannot be bound is said by its socket), and those no longer
    // named close, their stations unlinked.
    void roomsChanged(std::vector<Room> rooms);
    // The rooms in force; only once rooms were handed in.
    const RoomDirectory& roomDirectory() const { return rooms.directory(); }

    // What an earlier run kept, for the status; with rooms, the places of its stations too,
    // given back to those that link again within `placesForMs` of the loop's time now.
    struct Restored {
        StatusPublisher::Restored status;
        std::size_t places = 0;
    };
    Restored restore(const std::vector<TransmissionStatus>& lastHeard,
                     const std::vector<StatusEvent>& keptOutRows,
                     const std::vector<StationPlace>& places, uint64_t placesForMs) {
        Restored restored{publisher.restore(lastHeard, keptOutRows), 0};
        if (rooms.on() && placesForMs != 0) {
            restored.places = rooms.restorePlaces(places, nowMs + placesForMs);
        }
        return restored;
    }

    // A new access policy takes over; the linked stations it refuses are removed.
    void policyChanged(std::shared_ptr<const AccessPolicy> policy);
    // How many of the linked stations `candidate` would refuse.
    std::size_t stationsRefusedBy(const AccessPolicy& candidate) const {
        return StationAdmission::refusedBy(candidate, table).size();
    }

    // For the wait between passes: whether datagrams may wait (taken from the kernel and not
    // yet handed out, or behind a full batch), the socket to wait on, and an error the wait saw
    // on it.
    bool moreMayWait() const {
        return network.moreMayWait() || links.moreMayWait() || cluster.mayWait();
    }
    int descriptor() const { return network.descriptor(); }
    // The sockets of the rooms' own ports, for the wait; they change only with roomsChanged().
    std::vector<int> roomPortDescriptors() const { return network.roomDescriptors(); }
    void noteErrorsWaiting(int descriptor) {
        if (!network.noteErrorsWaiting(descriptor)) {
            links.noteErrorsWaiting(descriptor);
        }
    }

    int receiveBufferBytes() const { return network.receiveBufferBytes(); }
    std::size_t senderThreads() const { return fanOut.senderThreads(); }
    std::size_t linkedStations() const { return table.size(); }
    std::size_t roomStations() const { return table.size() + cluster.remoteStations(); }
    // What the wall clock reads now, in UTC ms: the stamps on the bus and the status's times
    // follow it.
    void wallClockIs(int64_t utcMs) {
        cluster.wallClockIs(utcMs, nowMs);
        publisher.wallClockIs(utcMs, nowMs);
    }
    // Datagrams taken from the gateways' socket, the links and the bus so far.
    uint64_t datagramsTaken() const { return sources.taken(); }

  private:
    // The phases of a pass.
    bool admit(const Datagram& datagram);
    void dispatch(const Datagram& datagram);
    void dropUnreachableStations();
    void advanceTimers(uint32_t ms);
    void upkeep(uint32_t ms);
    // A transmission that ended, by its end frame or its watchdog: told to the status and to
    // APRS-IS.
    void overEnded(const TransmissionTracker& tracker, const char* endedBy, uint8_t room);
    void publish();

    void handlePoll(const Datagram& datagram, const LinkedStation* found);
    // The ports of `directory`'s rooms open and those no longer named close, their stations
    // unlinked; a port that cannot be bound is said.
    void roomPortsAre(const RoomDirectory& directory);
    // A station that linked beside a station of its callsign at its address, and polls now:
    // the other goes once it has missed a poll, as the same gateway at its old port.
    void retireEarlierPort(const LinkedStation& station);
    // Whether a new station may link, as the admission says; a refusal is counted and said,
    // and a station that makes way for it removed.
    bool mayLink(const Datagram& datagram);
    // A frame of `sender`: the frame path says what becomes of it; it is relayed, or KeptOut
    // tells why not: a data frame's whole way, in one place. A station's frame goes to the room its
    // station is in, a link's or a node's to the sender's room.
    void handleData(const Datagram& datagram,
                    const Sender& sender);  // A frame of a link's far reflector or of another node:
                                            // each carries a whole room, so the
    // per-source limits, which are for gateways, do not apply.
    void handleRoomFrame(const Datagram& datagram, const Inbound& inbound);
    void answerStatus(const Datagram& datagram);
    // The stations in `room`, as a room's own port's status reply counts them.
    uint32_t stationsIn(uint8_t room);
    // Keeps a well-formed YSFI packet of a linked station; a bad one changes nothing.
    void noteGatewayInfo(const Datagram& datagram, const LinkedStation& station);

    RelaySettings settings;
    std::shared_ptr<const AccessPolicy> policy;
    ReflectorNetwork network;
    StationTable table;
    FramePath framePath;
    FanOut fanOut;
    RateLimits rateLimits;
    StationAdmission admission;
    Links links;
    LinkPeers linkPeers;
    Rooms rooms;
    ClusterMember cluster;
    InboundSources sources{network, links, cluster};
    StatusPublisher publisher;
    PositionGate positions;
    CounterValues counts;
    KeptOut keptOut{counts, publisher, settings.talk};
    // The relay's own time: the milliseconds of every pass so far, added up.
    uint64_t nowMs = 0;
    // How often idle sources are forgotten by the limits.
    PeriodicTimer pruneTimer{5};
    // The stations in each room, as the table's count of changes stood when they were counted.
    std::array<uint32_t, RoomDirectory::DG_IDS> roomCounts{};
    uint64_t roomCountsAt = UINT64_MAX;
};
