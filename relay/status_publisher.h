#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "federation/links.h"
#include "relay/cluster_member.h"
#include "relay/fan_out.h"
#include "relay/frame_path.h"
#include "relay/gateway_overs.h"
#include "relay/linked_station.h"
#include "relay/room_directory.h"
#include "relay/room_statuses.h"
#include "relay/sender.h"
#include "relay/station_table.h"
#include "relay/transmission_tracker.h"
#include "status/status_feed.h"
#include "status/status_snapshot.h"
#include "support/loop_utc_clock.h"

// The loop's side of the live status: it keeps the counters, the fan-out times and the last
// heard transmissions, turns what happens into events and builds the snapshots that it
// publishes to a StatusFeed: after a change at once (but at most every 100 ms) and otherwise
// every second. Without a feed it only counts. Times go out as UTC, from the wall clock read
// once at start-up plus the loop's own milliseconds. With rooms by DG-ID each station and
// transmission names its room, and each room has its own last heard; the last heard of the
// whole reflector holds every room's, and the transmission in progress where the one room's
// stands without rooms is the home room's.
class StatusPublisher {
  public:
    struct Identity {
        std::string name;
        std::string description;
        uint32_t identifier = 0;
        std::string version;
        // The build's own description (its `git describe`).
        std::string build;
        // The page's link for each callsign ("%s" for it), checked; empty for none.
        std::string callsignLinks;

        // The name and description cut or padded as the status reply sends them, and the
        // identifier of that name.
        static Identity named(const std::string& name, const std::string& description);
    };

    // [Status]'s LastHeard and ShowAddresses.
    struct Settings {
        uint32_t lastHeard = 20;
        bool showAddresses = false;

        bool operator==(const Settings&) const = default;
    };

    StatusPublisher(StatusFeed* feed, Identity identity, const Settings& settings,
                    int64_t startedUtcMs);
    // The reflector as the status reply names it too: its name and description cut or padded.
    const Identity& identity() const { return identity_; }

    void fanOutTook(double seconds) { fanOut.observe(seconds); }

    void linked(const LinkedStation& station, uint64_t nowMs);
    // A linked station polled again: told in the next "polls" event.
    void polled(const LinkedStation& station, uint64_t nowMs);
    void unlinked(const LinkedStation& station, uint64_t nowMs);
    void expired(const LinkedStation& station, uint64_t nowMs);
    void unreachable(const LinkedStation& station, uint64_t nowMs);
    // The stations changed beyond the table's count of changes (the links' far reflectors, a
    // station's YSFI info): the next snapshot shows it.
    void stationChanged() {
        changed = true;
        stationListStale = true;
    }
    // The rooms in force, which outlive the publisher's use of them until the next call; null:
    // one room.
    void roomsAre(const RoomDirectory* directory) {
        rooms = directory;
        stationChanged();
    }
    // Another node of the room came, went or told of its stations anew.
    void roomChanged() { changed = true; }
    // The tracker's transmission in `room` started or had a field filled in (nothing for None).
    void transmissionChanged(TransmissionTracker::Change change, const TransmissionTracker& tracker,
                             uint8_t room, uint64_t nowMs);
    // The talk time-out cut off the talker of the over in progress in `room`: the over ends as
    // one that was cut.
    void overCut(uint8_t room) { cutRooms.set(room); }
    // `endedBy` is "end" or "watchdog".
    void transmissionEnded(const TransmissionTracker& tracker, const char* endedBy, uint8_t room,
                           uint64_t nowMs);

    // What the limits kept out, each told where its log line is written (so no more often).
    // Callsign fields are the 10 bytes as received; null for a source that sent none. A frame
    // whose radio callsign was refused names the `gateway` that carried it; a poll has none.
    void refused(const char* callsignField, const Endpoint& source, const Sender* gateway,
                 std::string rule, std::string reason, std::string reasonAsLogged, uint64_t nowMs);
    // `what` is "datagrams" or "status requests".
    void rateLimited(const Endpoint& source, const char* what, uint64_t nowMs);
    // The sender threads dropped datagrams since the last time it was told.
    void datagramsDropped(const FanOut::Drops& since, uint64_t nowMs);
    void talkTimedOut(const Sender& sender, const char* sourceField, uint64_t nowMs);
    void heldBack(const Sender& sender, const char* sourceField, std::string talker,
                  uint64_t nowMs);

    // What an earlier run kept: its last heard (each into its room, one of a room gone or of no
    // room into the home room) and its kept-out rows, newest first, as far as they fit.
    struct Restored {
        std::size_t heard = 0;
        std::size_t keptOut = 0;
    };
    Restored restore(const std::vector<TransmissionStatus>& heard,
                     const std::vector<StatusEvent>& keptOut);

    // Milliseconds from `nowMs` until publishIfDue has something to do; none without a feed.
    std::optional<uint64_t> msToNextPublish(uint64_t nowMs) const;

    // Publishes a snapshot when one is due, with the relay's `counts`; hands the events on.
    // Called every pass.
    void publishIfDue(const StationTable& table, const FramePath& framePath, const Links& links,
                      const ClusterMember& cluster, const CounterValues& counts, uint64_t sent,
                      uint64_t sendErrors, uint64_t nowMs);

    // The status's id of a source (a station by its endpoint, a node by its key), and the UTC
    // time of a loop time.
    std::string stationId(const SourceKey& source) const;
    int64_t utcMs(uint64_t loopMs) const { return clock.utcMs(loopMs); }
    // The clock of the times shown.
    const LoopUtcClock& utcClock() const { return clock; }
    // What the wall clock reads at the loop time `nowMs`: the times shown follow it from then.
    void wallClockIs(int64_t utcMs, uint64_t nowMs) { clock.wallClockIs(utcMs, nowMs); }

  private:
    void stationEvent(const char* type, const LinkedStation& station, uint64_t nowMs);
    // An event that changes nothing the snapshot shows but the counters.
    void keptOutEvent(StatusEvent event, uint64_t nowMs);
    StationStatus sourceStatus(const char* callsignField, const Endpoint& source) const;
    void transmissionEvent(const char* type, TransmissionStatus transmission, uint64_t nowMs);
    StationStatus stationStatus(const LinkedStation& station) const;
    // A sender as a kept-out event shows it: a station as its row with its last poll; a link's
    // far reflector or a node by its name and address, in the room its frames went to, never
    // linked or polled here.
    StationStatus senderStatus(const Sender& sender) const;
    // The station's row as the snapshots' list holds it, its last poll left out.
    StationStatus stationRow(const LinkedStation& station) const;
    // Whether `row` shows what the station is now: its info, its room, what it listens to.
    bool rowShows(const StationStatus& row, const LinkedStation& station) const;
    // The table's rows, each taken from the last list while its station is as it was, so that
    // a snapshot of thousands of stations costs a pointer each.
    void makeStationList(const StationTable& table);
    TransmissionStatus transmissionStatus(const TransmissionTracker& tracker, uint8_t room,
                                          uint64_t nowMs) const;

    ClusterStatus clusterStatus(const ClusterMember& cluster, std::size_t localStations) const;

    StatusFeed* feed;
    Identity identity_;
    std::size_t lastHeardSize;
    bool showAddresses;
    int64_t startedUtcMs;
    LoopUtcClock clock;
    // What it counts itself: the transmissions begun and their length in all.
    uint64_t transmissions = 0;
    uint64_t transmissionMs = 0;
    // The number of each room's over in progress or last, given as it started, so that overs at
    // once in two rooms each keep their own id.
    std::map<uint8_t, uint64_t> overNumbers;
    // The rooms whose over in progress was cut by the talk time-out.
    std::bitset<RoomDirectory::DG_IDS> cutRooms;
    FanOutHistogram fanOut;
    // Of the overs that ended: their quality and their radios' models, for the metrics.
    OverHistograms overs;
    GatewayOvers gatewayOvers;
    void countOver(const TransmissionStatus& ended);
    std::deque<TransmissionStatus> lastHeard;
    // With rooms: the rooms in force, and what is counted of each.
    const RoomDirectory* rooms = nullptr;
    RoomStatuses roomStatuses{lastHeardSize};
    // The stations that polled since the last "polls" event, each with its latest poll, and
    // when that event went. A room with more of them in a second than POLLS_LISTED_MOST is
    // told by the snapshots alone, which the page fetches every 10 s.
    std::unordered_map<Endpoint, uint64_t, EndpointHash> polledSince;
    uint64_t pollsSaidMs = 0;
    static constexpr std::size_t POLLS_LISTED_MOST = 1000;
    void pollsEvent(uint64_t nowMs);
    // The last refusals, talk time-outs and held-back transmissions, newest first, as many as
    // lastHeard holds.
    std::deque<StatusEvent> keptOut;
    // The stations of the last snapshot, and the table's count of changes they were made at;
    // made again when it moved on or a station's info changed.
    std::shared_ptr<const StatusSnapshot::StationRows> stationList;
    // With rooms, the stations that are not where a gateway starts, made with stationList.
    std::shared_ptr<const std::vector<StationPlace>> placeList;
    std::shared_ptr<const std::vector<StationPlace>> placesOf(const StationTable& table) const;
    static constexpr std::size_t PLACES_KEPT_MOST = 10'000;
    // For each row of stationList, the place in the order of first polls of the station it was
    // made for: the table lists its stations in that order, so one walk of both finds each
    // station's last row, and a station linked anew is made anew.
    std::vector<uint64_t> stationListSequences;
    uint64_t stationListChanges = 0;
    // Something the rows show changed since stationList was made.
    bool stationListStale = false;
    // The key of the stations' ids, drawn at start.
    uint64_t idKey;
    bool changed = true;
    bool published = false;
    uint64_t publishedMs = 0;
};
