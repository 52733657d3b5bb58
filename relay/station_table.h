#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "relay/linked_station.h"
#include "support/periodic_timer.h"

// The linked stations, in the order of their first poll, found by their endpoint through a
// hash index. Time is the loop's millisecond clock, handed in; a poll links a station or moves
// its deadline 60 s past now. Because every deadline is set from the same growing clock, the
// stations also stand in a second list in the order of their deadlines, so finding the
// expired ones costs nothing while none is due. It logs its own lines and knows no sockets.
class StationTable {
  public:
    using Stations = std::list<LinkedStation>;

    // An IPv6 station counts against the first `ipv6PrefixLength` bits of its address in
    // countAt(); an IPv4 one against its address.
    explicit StationTable(uint32_t ipv6PrefixLength_ = DEFAULT_IPV6_PREFIX_LENGTH)
        : ipv6PrefixLength(ipv6PrefixLength_) {}
    StationTable(const StationTable&) = delete;
    StationTable& operator=(const StationTable&) = delete;
    static constexpr uint32_t DEFAULT_IPV6_PREFIX_LENGTH = 64;

    // The station sending from exactly this endpoint, or null.
    const LinkedStation* find(const Endpoint& sender) const;

    // Links a new station with the 10 callsign bytes of its poll, at the end of the table,
    // and logs "Adding ...".
    const LinkedStation& link(std::span<const uint8_t> callsignField, const Endpoint& sender,
                              uint64_t nowMs);
    // Moves a linked station's deadline to 60 s after now.
    void refresh(const LinkedStation& station, uint64_t nowMs);
    // A frame of the station was relayed.
    void noteTalked(const LinkedStation& station) { entryOf(station).talked = true; }
    // The station linked on a room's own port: a change of the table, as its room is.
    void linkedOn(const LinkedStation& station, uint16_t roomPort) {
        entryOf(station).roomPort = roomPort;
        ++changes_;
    }
    // The station's latest well-formed YSFI packet.
    void noteInfo(const LinkedStation& station, ysf::GatewayInfo info) {
        entryOf(station).info = std::make_shared<const ysf::GatewayInfo>(std::move(info));
    }
    // The station's place among the rooms: a change of its room, its home or what it listens
    // to counts as a change of the table.
    void place(const LinkedStation& station, const RoomPlace& place);
    // Logs "Removing ... unlinked" and removes the station.
    void unlink(const LinkedStation& station);
    // Whether a station sends from this address, whatever its port (exactly this address, where
    // countAt() counts an IPv6 network).
    bool anyAtAddress(const Endpoint& endpoint) const;
    // Another station at the address of `station` (its port aside) whose callsign field is the
    // same, the one that polled last; null when there is none. Costs the stations at that
    // address, not the table.
    const LinkedStation* sameCallsignAtAddress(const LinkedStation& station) const;
    // Where a station of the same callsign at the same address was linked when this one linked:
    // the same gateway, perhaps, before its NAT gave it a new port. None once forgotten.
    void noteEarlierPort(const LinkedStation& station, std::optional<Endpoint> earlier);
    std::optional<Endpoint> earlierPortOf(const LinkedStation& station) const;
    // Logs "Replacing ... by its new port N" at Info and removes `earlier`, whose gateway now
    // polls from the port of `now`.
    void removeReplaced(const LinkedStation& earlier, const LinkedStation& now);
    // Logs "Removing ... blocked" at Warning and removes the station, which the access lists
    // now refuse.
    void removeBlocked(const LinkedStation& station);
    // Notes that an ICMP message said `destination` is unreachable: the station there, once it
    // is to go; else null. Anyone may send one that quotes a gateway's address and port, and its
    // source address is what a forger writes: an unreachable counts only once the gateway's last
    // poll is UNREACHABLE_QUIET_MS old (a live gateway polls every 5 s, so none is removed by
    // ICMP), and a port unreachable only `fromDestination` besides. A station goes once that has
    // happened
    // UNREACHABLE_ERRORS times within UNREACHABLE_WINDOW_MS, counting errors at least
    // UNREACHABLE_SPACING_MS apart: the errors of a gateway restarting within a second or so,
    // however many frames it misses, are not enough.
    const LinkedStation* noteUnreachable(const Endpoint& destination, bool portUnreachable,
                                         bool fromDestination, uint64_t nowMs);
    // Logs "Removing ... unreachable" at Warning and removes the station.
    void removeUnreachable(const LinkedStation& station);
    // The station whose place a new one may take in a full table: of those that never talked,
    // the one whose last poll is oldest, if that poll is more than EVICTABLE_AFTER_MS old (two
    // poll periods, so that a gateway polling as gateways do keeps its place); else null.
    const LinkedStation* evictable(uint64_t nowMs) const;
    static constexpr uint64_t EVICTABLE_AFTER_MS = 10'000;
    // Logs "Removing ... evicted" at Warning and removes the station.
    void removeEvicted(const LinkedStation& station);
    static constexpr uint32_t UNREACHABLE_ERRORS = 3;
    static constexpr uint64_t UNREACHABLE_WINDOW_MS = 60'000;
    static constexpr uint64_t UNREACHABLE_SPACING_MS = 1'000;
    // A poll period and a margin: a gateway gone is removed within about 10 s of its last poll.
    static constexpr uint64_t UNREACHABLE_QUIET_MS = 7'000;
    // Removes the first station in table order whose deadline has passed, if any, logging
    // "Removing ... disappeared"; at most one a call. Returns the station removed.
    std::optional<LinkedStation> removeExpired(uint64_t nowMs);
    // Milliseconds from `nowMs` until the first deadline: 0 when one has passed, none when the
    // table is empty.
    std::optional<uint64_t> msToNextExpiry(uint64_t nowMs) const;
    // Logs the listing of every station with the whole seconds since its last poll.
    void logListing(uint64_t nowMs) const;
    // Logs the listing when its period has come round after `ms` more.
    void listIfDue(uint32_t ms, uint64_t nowMs);
    uint32_t msToNextListing() const { return listTimer.msToNext(); }

    std::size_t size() const { return stations.size(); }
    // How many stations send from the address of `sender` (for IPv6 its network of
    // ipv6PrefixLength bits), whatever their ports. For IPv4 it costs the stations at that
    // address, which admission bounds whenever it asks.
    std::size_t countAt(const Endpoint& sender) const;
    bool empty() const { return stations.empty(); }
    // Counts every link and removal, so that a view of who is linked can tell it is stale.
    uint64_t changes() const { return changes_; }
    Stations::const_iterator begin() const { return stations.begin(); }
    Stations::const_iterator end() const { return stations.end(); }

  private:
    // The ICMP errors that datagrams to a station caused: when the last two were noted.
    struct DeliveryErrors {
        uint64_t earlierMs = 0;
        uint64_t lastMs = 0;
        uint32_t noted = 0;
    };
    // A station's place in the index, and in the order of the deadlines: each entry links to
    // the ones due before and after it, so that a poll moves a station to the end with no list
    // node of its own.
    struct Entry {
        Stations::iterator station;
        Entry* dueBefore = nullptr;
        Entry* dueAfter = nullptr;
        DeliveryErrors deliveryErrors;
    };
    void appendByDeadline(Entry& entry);
    void detachByDeadline(Entry& entry);
    // Logs "Removing ... REASON" at `level` (nothing when `reason` is null) and removes it.
    void remove(const LinkedStation& station, uint32_t level, const char* reason);
    // The table's own record of a station it holds.
    LinkedStation& entryOf(const LinkedStation& station) {
        return *index.at(station.endpoint).station;
    }

    Stations stations;
    // The ends of the order of deadlines; the index's nodes stay where they are, whatever it
    // holds.
    Entry* firstDue = nullptr;
    Entry* lastDue = nullptr;
    std::unordered_map<Endpoint, Entry, EndpointHash> index;
    // Of the stations linked beside an earlier port of theirs, and of those alone.
    std::unordered_map<Endpoint, Endpoint, EndpointHash> earlierPorts;
    // The stations at each address, keyed by the address with port 0.
    std::unordered_multimap<Endpoint, Stations::iterator, EndpointHash> atAddress;
    static Endpoint addressOf(const Endpoint& endpoint) {
        Endpoint address = endpoint;
        address.port = 0;
        return address;
    }
    uint32_t ipv6PrefixLength;
    // How many IPv6 stations send from each network of ipv6PrefixLength bits. An IPv4 station
    // counts against its address, whose stations atAddress holds already.
    std::unordered_map<Endpoint, std::size_t, EndpointHash> perIpv6Network;
    uint64_t nextSequence = 0;
    uint64_t changes_ = 0;
    PeriodicTimer listTimer{ysf::LIST_PERIOD_MS / 1000};
};
