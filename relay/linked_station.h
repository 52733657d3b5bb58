#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>

#include "network/endpoint.h"
#include "network/gateway_info.h"
#include "network/protocol.h"

// A station's place among the rooms, kept only with [Rooms]: the room it is in, its own home
// (the first DG-ID of its YSFO options, else the reflector's home room), the DG-IDs its options
// listen to, and its over in progress: when its last frame came, whether that frame ended the
// over, and whether a frame of the over whose FICH decoded has placed it; and how many of its
// moves the log said in the minute that began at `movesSince`.
struct RoomPlace {
    static constexpr std::size_t DG_IDS = 100;
    uint8_t room = 0;
    uint8_t home = 0;
    bool placedThisOver = false;
    bool overEnded = true;
    uint32_t movesSaid = 0;
    uint64_t lastFrameMs = 0;
    std::bitset<DG_IDS> listens;
    uint64_t movesSinceMs = 0;
};

// One linked repeater or gateway, known by the exact pair of address and port it sends from.
// The callsign is the 10 bytes of its first poll, as they came, with a terminator behind them.
// It is linked until the loop's clock reaches `linkDeadlineMs()`, 60 s after its last poll. A
// table of thousands holds one each, so the fields stand in the order that packs them.
struct LinkedStation {
    std::array<char, ysf::CALLSIGN_LENGTH + 1> callsign{};
    Endpoint endpoint;
    uint64_t linkedMs = 0;
    uint64_t lastPollMs = 0;
    // Rank in the order of first polls: lower means linked earlier.
    uint64_t sequence = 0;
    // Polls received, the first included.
    uint32_t polls = 0;
    // Whether a data frame of it was ever relayed: a station that has talked keeps its place in
    // a full table.
    bool talked = false;
    // The room's own port it linked on, from which everything to it goes; 0: the reflector's.
    uint16_t roomPort = 0;
    // The latest well-formed YSFI packet of it, if any: kept apart, since few gateways send one
    // and a record of thousands of stations would carry its texts' room for each.
    std::shared_ptr<const ysf::GatewayInfo> info;
    RoomPlace place;

    uint64_t linkDeadlineMs() const { return lastPollMs + ysf::LINK_TIMEOUT_MS; }
};
