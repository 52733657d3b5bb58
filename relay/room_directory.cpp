#include "relay/room_directory.h"

#include <algorithm>

RoomDirectory::RoomDirectory(std::vector<Room> rooms, uint8_t home)
    : rooms_(std::move(rooms)), home_(home) {
    if (std::none_of(rooms_.begin(), rooms_.end(),
                     [home](const Room& room) { return room.dgId == home; })) {
        rooms_.push_back({home, HOME_NAME, ""});
    }
    std::sort(rooms_.begin(), rooms_.end(),
              [](const Room& a, const Room& b) { return a.dgId < b.dgId; });
    byDgId.fill(home_);
    for (const Room& room : rooms_) {
        byDgId[room.dgId] = room.dgId;
        portsByRoom[room.dgId] = room.port;
    }
}

std::optional<uint8_t> RoomDirectory::roomOfPort(uint16_t port) const {
    if (port == 0) {
        return std::nullopt;
    }
    for (const Room& room : rooms_) {
        if (room.port == port) {
            return room.dgId;
        }
    }
    return std::nullopt;
}

std::vector<uint16_t> RoomDirectory::ports() const {
    std::vector<uint16_t> all;
    for (const Room& room : rooms_) {
        if (room.port != 0) {
            all.push_back(room.port);
        }
    }
    return all;
}

const Room& RoomDirectory::room(uint8_t number) const {
    return *std::find_if(rooms_.begin(), rooms_.end(),
                         [number](const Room& room) { return room.dgId == number; });
}

std::string RoomDirectory::label(uint8_t number) const {
    return "room " + std::to_string(number) + " " + room(number).name;
}
