#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "relay/frame_path.h"
#include "relay/room_directory.h"
#include "relay/station_table.h"
#include "status/status_snapshot.h"

// The rooms' part of the live status, with rooms by DG-ID: what it counts of each room (its
// transmissions begun and its last heard, at most `lastHeardSize`), and each room's status for
// a snapshot.
class RoomStatuses {
  public:
    using MakeStatus =
        std::function<TransmissionStatus(const TransmissionTracker& tracker, uint8_t room)>;

    explicit RoomStatuses(std::size_t lastHeardSize_) : lastHeardSize(lastHeardSize_) {}

    void started(uint8_t room) { ++transmissions[room]; }
    // A transmission of the room ended.
    void ended(uint8_t room, TransmissionStatus transmission);
    // A transmission of an earlier run, older than those restored before, as far as it fits.
    void restore(uint8_t room, TransmissionStatus transmission);

    // Each room of `rooms`: its stations and listeners in `table`, its transmission in progress
    // in `framePath` (made by `make`) and its last heard.
    std::vector<RoomStatus> statuses(const RoomDirectory& rooms, const StationTable& table,
                                     const FramePath& framePath, const MakeStatus& make) const;

  private:
    std::size_t lastHeardSize;
    std::map<uint8_t, std::deque<TransmissionStatus>> lastHeard;
    std::map<uint8_t, uint64_t> transmissions;
};
