#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One room of a reflector that serves rooms by DG-ID: the DG-ID a radio talks on to be in it
// (0-99, which is also the room's number), a name of letters, digits, '-' and '_', a
// description, perhaps empty, and the UDP port of its own, if it has one (0: none), on which a
// gateway that links is in this room and stays there.
struct Room {
    uint8_t dgId = 0;
    std::string name;
    std::string description;
    uint16_t port = 0;

    bool operator==(const Room&) const = default;
};

// The rooms in force: those of the rooms file, and the home room, where a gateway starts and to
// which every DG-ID belongs that names no room. The home room always exists; when the file
// names it not, it is called HOME_NAME. Immutable.
class RoomDirectory {
  public:
    static constexpr uint8_t DG_IDS = 100;
    static constexpr const char* HOME_NAME = "Home";

    // `rooms` of distinct DG-IDs below DG_IDS; `home` below DG_IDS.
    RoomDirectory(std::vector<Room> rooms, uint8_t home);

    uint8_t home() const { return home_; }
    bool isHome(uint8_t room) const { return room == home_; }
    // The room of a frame or an option with this DG-ID (any value): its own, else home.
    uint8_t roomOf(uint8_t dgId) const { return dgId < DG_IDS ? byDgId[dgId] : home_; }
    // Whether `room` is the number of a room in force.
    bool exists(uint8_t room) const { return room < DG_IDS && byDgId[room] == room; }
    // The room numbered `room`, which exists.
    const Room& room(uint8_t room) const;
    // Every room, in the order of their DG-IDs.
    const std::vector<Room>& rooms() const { return rooms_; }
    // "room 27 Italia", as the log names a room.
    std::string label(uint8_t room) const;
    // The room of a port of its own, and the port of a room (0: none).
    std::optional<uint8_t> roomOfPort(uint16_t port) const;
    uint16_t portOf(uint8_t room) const { return room < DG_IDS ? portsByRoom[room] : 0; }
    // The rooms' own ports, in the order of the rooms.
    std::vector<uint16_t> ports() const;

  private:
    std::vector<Room> rooms_;
    std::array<uint8_t, DG_IDS> byDgId{};
    std::array<uint16_t, DG_IDS> portsByRoom{};
    uint8_t home_;
};
