#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "federation/links.h"
#include "network/endpoint.h"
#include "network/fich.h"
#include "network/protocol.h"
#include "relay/room_directory.h"
#include "relay/station_table.h"
#include "status/status_snapshot.h"

// Where each station is among the rooms served by DG-ID on one port, with [Rooms] only. A
// station starts in its home room. It moves to the room of the DG-ID it talks on at the first
// frame of an over whose FICH decodes; a frame whose FICH does not decode goes to the room the
// station is in. After `returnAfterSeconds` without a frame it goes back home. A station's
// YSFO options naming DG-IDs make it listen to each of those rooms while it is linked, the
// first being its home; options the same as the station's last change nothing. Moves and
// options that change something are said at Info: every move of a station up to
// MOVES_SAID_PER_MINUTE in its minute (and of all stations up to ALL_MOVES_SAID_PER_MINUTE), the
// rest limited and summed, so that gateways that hop cannot fill the log and one that moves now
// and then is never lost in it. Without rooms
// every answer is the one room there is, and nothing is decoded or kept. A station that linked on
// a room's own port is in that room and stays there: its frames, options and silence move it
// nowhere.
class Rooms {
  public:
    struct Settings {
        uint8_t home = 0;
        uint32_t returnAfterSeconds = 900;
    };
    static constexpr uint32_t MOVES_SAID_PER_MINUTE = 10;
    static constexpr uint32_t ALL_MOVES_SAID_PER_MINUTE = 600;

    explicit Rooms(const Settings& settings_) : settings(settings_) {}

    bool on() const { return directory_.has_value(); }
    // The rooms in force; only while on().
    const RoomDirectory& directory() const { return *directory_; }
    uint8_t home() const { return on() ? directory_->home() : 0; }

    // The rooms of the rooms file take over: a station in a room that is gone, or whose own
    // home is gone, goes to the home room.
    void roomsAre(std::vector<Room> rooms, StationTable& table);
    // A station that has just linked starts in the home room, or where it was before a restart
    // when it is one of the places handed to restorePlaces.
    void linked(const LinkedStation& station, StationTable& table, uint64_t nowMs);
    // The places of an earlier run's stations, given back to each station that links again from
    // the same address and port with the same callsign before the loop's time `untilMs`; the
    // rooms' numbers are those of the rooms in force. How many it holds.
    std::size_t restorePlaces(const std::vector<StationPlace>& places, uint64_t untilMs);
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
    // A local station's frame relayed in `room`, whose FICH is `fich`, up every link of that
    // room, each copy with its link's own DG-ID in its FICH (with one room, up every link).
    void sendUp(Links& links, std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet, uint8_t room,
                const std::optional<Fich>& fich) const;
    // The room of the frames that come down a link whose line names `room` (none: home).
    uint8_t roomOfLink(std::optional<uint8_t> room) const {
        return on() ? directory_->roomOf(room.value_or(directory_->home())) : 0;
    }
    // A YSFO packet of the station: DG-IDs to listen to, or a text that is said and ignored.
    void optionsFrom(const LinkedStation& station, std::span<const uint8_t> datagram,
                     StationTable& table);
    // Sends the stations home that have been away without a frame for the return time, each at
    // its deadline.
    void returnIfDue(uint64_t nowMs, StationTable& table);
    // Milliseconds from `nowMs` to the next return that may be due.
    uint64_t msToNext(uint64_t nowMs) const {
        if (returns.empty()) {
            return UINT64_MAX;
        }
        const uint64_t next = returns.begin()->first;
        return next > nowMs ? next - nowMs : 0;
    }

  private:
    // Moves the station to `room` with `place` as it stands otherwise, and says so.
    void moveTo(const LinkedStation& station, RoomPlace place, uint8_t room, StationTable& table);

    // Keeps the station among those away when it is out of its home room.
    void noteAway(const LinkedStation& station);
    uint64_t returnAfterMs() const { return uint64_t{settings.returnAfterSeconds} * 1000; }

    Settings settings;
    std::optional<RoomDirectory> directory_;
    // The stations out of their home room by the time each may be due to return, one entry a
    // station: a frame since only moves its deadline later, so an entry is never late, and one
    // that comes due early is put back at the station's deadline then.
    // The moves of every station said in the minute that began at allMovesSinceMs.
    uint64_t allMovesSinceMs = 0;
    uint32_t allMovesSaid = 0;
    using Returns = std::multimap<uint64_t, Endpoint>;
    Returns returns;
    std::unordered_map<Endpoint, Returns::iterator, EndpointHash> away;
    // The places an earlier run kept, by "ADDRESS:PORT", until `restoreUntilMs`.
    std::unordered_map<std::string, StationPlace> restoring;
    uint64_t restoreUntilMs = 0;
    static constexpr std::size_t RESTORED_MOST = 100'000;
};
