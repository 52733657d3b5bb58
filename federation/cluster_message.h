#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "network/protocol.h"

// What the nodes of one room say to each other on the bus, as bytes: pure encoding and
// checking, no connection. A frame message is binary, in network byte order:
//   version (1) | node length N (1) | node (N) | transmission id (8) | sequence (8) |
//   sent at, UTC ms (8) | transmission started at, UTC ms (8) | the frame (155)
// for the home room, and for another room of rooms by DG-ID
//   version 2 (1) | node length N (1) | node (N) | room (1) | the rest as above
// so that a node without rooms reads the home room's frames and refuses the others'.
// A presence message is JSON: {"version":1,"node":…,"sent_ms":…,"count":…,"stations":[
// {"callsign":…,"id":…,"linked_since_ms":…,"room":…},…]} ("room" only with rooms), the list
// cut short where the whole would not fit in one message, the count always whole. Decoding
// refuses anything of another length, version or shape, so a malformed message changes
// nothing.

inline constexpr uint8_t CLUSTER_FORMAT_VERSION = 1;
inline constexpr uint8_t CLUSTER_ROOM_FRAME_VERSION = 2;
// Rooms are DG-IDs below this.
inline constexpr uint8_t CLUSTER_ROOMS = 100;
inline constexpr std::size_t MAX_NODE_NAME_LENGTH = 64;
inline constexpr std::size_t MAX_ROOM_NAME_LENGTH = 64;
// More stations than any room holds; a presence message with more is refused.
inline constexpr std::size_t MAX_PRESENCE_STATIONS = 100000;

// Letters, digits, '.', '_' and '-', 1 to MAX_NODE_NAME_LENGTH of them: a host name fits.
bool isNodeName(const std::string& name);
// Letters, digits, '_' and '-', 1 to MAX_ROOM_NAME_LENGTH of them: one token of a NATS subject.
bool isRoomName(const std::string& name);

// One data frame that a node admitted from one of its own stations.
struct ClusterFrame {
    std::string node;
    // The origin's number for the transmission the frame belongs to, and when it started:
    // what the floor under SingleTalker compares.
    uint64_t transmissionId = 0;
    // Counts up with every frame the origin sends, across its restarts.
    uint64_t sequence = 0;
    int64_t sentUtcMs = 0;
    int64_t startedUtcMs = 0;
    // The room by DG-ID it was relayed in; none: the home room.
    std::optional<uint8_t> room;
    std::array<uint8_t, ysf::DATA_LENGTH> frame{};
};

std::vector<uint8_t> encodeClusterFrame(const ClusterFrame& message);
// None unless the bytes are one whole frame message of either version whose frame is a data
// frame, whose node name is one and whose room is below CLUSTER_ROOMS.
std::optional<ClusterFrame> decodeClusterFrame(std::span<const uint8_t> bytes);

// One of a node's linked stations as the node tells of it.
struct PresenceStation {
    std::string callsign;  // trimmed, as logged
    std::string id;        // that node's id of the station
    int64_t linkedSinceMs = 0;
    // The room by DG-ID it is in, when that node serves rooms.
    std::optional<uint8_t> room = std::nullopt;
};

// A node's list of linked stations, and how many are linked: all of them are listed unless the
// list was cut to fit a message.
struct ClusterPresence {
    std::string node;
    int64_t sentUtcMs = 0;
    std::vector<PresenceStation> stations;
    uint64_t count = 0;
};

// The longest presence message that a node of at most `stations` stations sends, with room to
// spare for every field at its longest: a longer one need not be read.
std::size_t longestPresence(std::size_t stations);

// At most `longest` bytes: the list is cut, the count kept, until it fits.
std::string encodeClusterPresence(const ClusterPresence& message, std::size_t longest = SIZE_MAX);
std::optional<ClusterPresence> decodeClusterPresence(std::span<const uint8_t> bytes);
