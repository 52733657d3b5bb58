#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "network/endpoint.h"
#include "network/fich.h"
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
    // The FICH of a data frame, decoded only with rooms.
    std::optional<Fich> fichOf(std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet) const;
    // The room of the station's data frame at `nowMs`, whose FICH is `fich` and which has the
    // end bit when `ended`; the station is placed by it.
    uint8_t roomOfFrame(const LinkedStation& station, const std::optional<Fich>& fich, bool ended,
                        StationTable& table, uint64_t nowMs);
    // A copy of the data frame that carries `dgId` in its FICH, whose fields are `fich`; none
    // when the FICH did not decode or carries `dgId` already, and the frame goes as it came.
    static std::optional<std::array<uint8_t, ysf::RECEIVE_CAPACITY>> withDgId(
        std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet, const std::optional<Fich>& fich,
        uint8_t dgId);
    // The room of a frame from another node relayed there in `room` (none: the home room);
    // none when this node does not serve that room.
    std::optional<uint8_t> roomOfBus(std::optional<uint8_t> room) const {
        if (!room) {
            return home();
        }
        return on() && directory_->exists(*room) ? room : std::nullopt;
    }
    // How the bus names `room`: the home room by nothing, so that a node without rooms hears it.
    std::optional<uint8_t> busRoomOf(uint8_t room) const {
        return on() && !directory_->isHome(room) ? std::optional<uint8_t>(room) : std::nullopt;
    }
    // The room of the frames that come down a link whose line names `room` (none: home).
    uint8_t roomOfLink(std::optional<uint8_t> room) const {
        return on() ? directory_->roomOf(room.value_or(directory_->home())) : 0;
    }
    // A YSFO packet of the station: DG-IDs to listen to, or a text that is said and ignored.
    void optionsFrom(const LinkedStation& station, std::span<const uint8_t> datagram,
                     StationTable& table);
    // Sends the stations home that have been away without a frame for the return time, looked
    // at once a second of the loop's time.
    void returnIfDue(uint32_t ms, uint64_t nowMs, StationTable& table);
    uint64_t msToNext() const { return on() && !away.empty() ? lookTimer.msToNext() : UINT64_MAX; }

  private:
    // Moves the station to `room` with `place` as it stands otherwise, and says so.
    void moveTo(const LinkedStation& station, RoomPlace place, uint8_t room, StationTable& table);

    // Keeps the station among those away when it is out of its home room.
    void noteAway(const LinkedStation& station);

    Settings settings;
    std::optional<RoomDirectory> directory_;
    // The stations out of their home room, which may be due to return.
    std::unordered_set<Endpoint, EndpointHash> away;
    PeriodicTimer lookTimer{1};
};
