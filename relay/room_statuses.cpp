// The rooms' part of the status snapshot, with rooms by DG-ID.
#include <bitset>

#include "relay/status_publisher.h"

std::vector<RoomStatus> StatusPublisher::roomStatuses(const StationTable& table,
                                                      const FramePath& framePath,
                                                      uint64_t nowMs) const {
    std::vector<RoomStatus> statuses;
    std::map<uint8_t, std::size_t> byNumber;
    for (const Room& room : rooms->rooms()) {
        byNumber[room.dgId] = statuses.size();
        RoomStatus status{
            room.dgId, rooms->isHome(room.dgId), room.name, room.description, 0, 0, 0, std::nullopt,
            {}};
        if (const auto counted = roomsTransmissions.find(room.dgId);
            counted != roomsTransmissions.end()) {
            status.transmissions = counted->second;
        }
        const std::deque<TransmissionStatus>* heard = &lastHeard;
        if (!rooms->isHome(room.dgId)) {
            const auto found = roomsLastHeard.find(room.dgId);
            heard = found != roomsLastHeard.end() ? &found->second : nullptr;
        }
        if (heard != nullptr) {
            status.lastHeard.assign(heard->begin(), heard->end());
        }
        statuses.push_back(std::move(status));
    }
    for (const LinkedStation& station : table) {
        const RoomPlace& place = station.place;
        ++statuses[byNumber.at(rooms->roomOf(place.room))].stations;
        std::bitset<RoomDirectory::DG_IDS> listened;
        for (uint8_t dgId = 0; place.listens.any() && dgId < RoomPlace::DG_IDS; ++dgId) {
            const uint8_t room = rooms->roomOf(dgId);
            if (place.listens.test(dgId) && room != place.room && !listened.test(room)) {
                listened.set(room);
                ++statuses[byNumber.at(room)].listeners;
            }
        }
    }
    framePath.forEachRoom([&](uint8_t room, const TransmissionTracker& tracker) {
        const auto at = byNumber.find(room);
        if (at != byNumber.end() && tracker.inProgress()) {
            statuses[at->second].transmission = transmissionStatus(tracker, room, nowMs);
        }
    });
    return statuses;
}
