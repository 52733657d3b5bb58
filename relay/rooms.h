#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "network/endpoint.h"
#include "network/protocol.h"
#include "relay/room_directory.h"
#include "relay/station_table.h"
#include "support/periodic_timer.h"

// Where each station is among the rooms served by DG-ID on one port, with [Rooms] only. A
// station starts in its home room. It moves to the room of the DG-ID it talks on at the first
// frame of an over whose FICH decodes; a frame whose FICH does not decode goes to the room the
// station is in. After `returnAfterSeconds` without a frame it goes back home. A station's
// YSFO options naming DG-IDs make it listen to each of those rooms while it is linked, the
// first being its home. Moves and options are said at Info. Without rooms every answer is the
// one room there is, and nothing is decoded or kept.
class Rooms {
  public:
    struct Settings {
        uint8_t home = 0;
        uint32_t returnAfterSeconds = 900;
    };
    Rooms() = default;
    explicit Rooms(const Settings& settings_) : settings(settings_) {}

    bool on() const { return directory_.has_value(); }
    // The rooms in force; only while on().
    const RoomDirectory& directory() const { return *directory_; }
    uint8_t home() const { return on() ? directory_->home() : 0; }

    // The rooms of the rooms file take over: a station in a room that is gone, or whose own
    // home is gone, goes to the home room.
    void roomsAre(std::vector<Room> rooms, StationTable& table);
    // A station that has just linked starts in the home room.
    void linked(const LinkedStation& station, StationTable& table);
    // The room of the station's data frame `packet` at `nowMs`, the station placed by it.
    uint8_t roomOfFrame(const LinkedStation& station,
                        std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet, StationTable& table,
                        uint64_t nowMs);
    // A YSFO packet of the station: DG-IDs to listen to, or a text that is said and ignored.
    void optionsFrom(const LinkedStation& station, std::span<const uint8_t> datagram,
                     StationTable& table);
    // Sends the stations home that have been away without a frame for the return time, looked
    // at once a second of the loop's time.
    void returnIfDue(uint32_t ms, uint64_t nowMs, StationTable& table);
    uint64_t msToNext() const { return on() && !away.empty() ? lookTimer.msToNext() : UINT64_MAX; }

  private:
    // Moves the station to `room` with `place` as it stands otherwise, and says so.
    void move(const LinkedStation& station, RoomPlace place, uint8_t room, StationTable& table);

    // Keeps the station among those away when it is out of its home room.
    void noteAway(const LinkedStation& station);

    Settings settings;
    std::optional<RoomDirectory> directory_;
    // The stations out of their home room, which may be due to return.
    std::unordered_set<Endpoint, EndpointHash> away;
    PeriodicTimer lookTimer{1};
};
