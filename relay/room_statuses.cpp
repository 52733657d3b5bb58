#include "relay/room_statuses.h"

#include <bitset>
#include <utility>

void RoomStatuses::ended(uint8_t room, TransmissionStatus transmission) {
    std::deque<TransmissionStatus>& heard = lastHeard[room];
    heard.push_front(std::move(transmission));
    // The newest stands in front, so the oldest go; with a size of 0 nothing is kept.
    while (heard.size() > lastHeardSize) {
        heard.pop_back();
    }
}

void RoomStatuses::restore(uint8_t room, TransmissionStatus transmission) {
    std::deque<TransmissionStatus>& heard = lastHeard[room];
    if (heard.size() < lastHeardSize) {
        heard.push_back(std::move(transmission));
    }
}

std::vector<RoomStatus> RoomStatuses::statuses(const RoomDirectory& rooms,
                                               const StationTable& table,
                                               const FramePath& framePath,
                                               const MakeStatus& make) const {
    std::vector<RoomStatus> statuses;
    std::map<uint8_t, std::size_t> byNumber;
    for (const Room& room : rooms.rooms()) {
        byNumber[room.dgId] = statuses.size();
        RoomStatus status{
            room.dgId, rooms.isHome(room.dgId), room.name, room.description, 0, 0, 0, std::nullopt,
            {}};
        status.port = room.port;
        if (const auto counted = transmissions.find(room.dgId); counted != transmissions.end()) {
            status.transmissions = counted->second;
        }
        if (const auto heard = lastHeard.find(room.dgId); heard != lastHeard.end()) {
            status.lastHeard.assign(heard->second.begin(), heard->second.end());
        }
        statuses.push_back(std::move(status));
    }
    for (const LinkedStation& station : table) {
        const RoomPlace& place = station.place;
        ++statuses[byNumber.at(rooms.roomOf(place.room))].stations;
        std::bitset<RoomDirectory::DG_IDS> listened;
        for (uint8_t dgId = 0; place.listens.any() && dgId < RoomPlace::DG_IDS; ++dgId) {
            const uint8_t room = rooms.roomOf(dgId);
            if (place.listens.test(dgId) && room != place.room && !listened.test(room)) {
                listened.set(room);
                ++statuses[byNumber.at(room)].listeners;
            }
        }
    }
    framePath.forEachRoom([&](uint8_t room, const TransmissionTracker& tracker) {
        const auto at = byNumber.find(room);
        if (at != byNumber.end() && tracker.inProgress()) {
            statuses[at->second].transmission = make(tracker, room);
        }
    });
    return statuses;
}
