#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "relay/rooms.h"
#include "support/log.h"
#include "tests/helpers/log_capture.h"

namespace {

// What the log says of moves between rooms: every move of a gateway up to its bound in a minute,
// and of all gateways together up to theirs, however many sources move at once.
TEST(RoomsMovesTest, MovesAreSaidUpToABoundPerGatewayAndOneForAll) {
    const LogCapture log;
    StationTable table;
    Rooms rooms({0, 900});
    rooms.roomsAre({{0, "Home", "", 0}, {27, "Italia", "", 0}}, table);
    Fich on27;
    on27.dgId = 27;
    Fich onHome;
    const auto moves = [&] {
        const auto all = log.messages();
        return std::count_if(all.begin(), all.end(), [](const std::string& line) {
            return line.find(" moved to room ") != std::string::npos;
        });
    };
    std::vector<const LinkedStation*> gateways;
    for (uint32_t i = 0; i < Rooms::ALL_MOVES_SAID_PER_MINUTE + 100; ++i) {
        const std::array<uint8_t, 10> callsign{'G', '4', 'A', 'B', 'C', ' ', ' ', ' ', ' ', ' '};
        const LinkedStation& station =
            table.link(callsign, Endpoint::ipv4(0x0100007Fu, 1000 + i), 0);
        rooms.linked(station, table, 0);
        gateways.push_back(&station);
    }
    const auto before = moves();
    // One gateway hops between the rooms with an over of one frame each.
    uint64_t nowMs = 1000;
    for (int hop = 0; hop < 20; ++hop, nowMs += 10) {
        rooms.roomOfFrame(*gateways[0], hop % 2 == 0 ? on27 : onHome, true, table, nowMs);
    }
    // Past its bound its moves go through the limiter of lines a sender chooses: each of its two
    // texts once, its repeats counted.
    EXPECT_EQ(moves() - before, Rooms::MOVES_SAID_PER_MINUTE + 2) << "one gateway's bound";
    // Every gateway moves once.
    for (const LinkedStation* gateway : gateways) {
        rooms.roomOfFrame(*gateway, on27, true, table, nowMs);
    }
    const auto all = moves() - before;
    EXPECT_GE(all, Rooms::ALL_MOVES_SAID_PER_MINUTE);
    EXPECT_LE(all, Rooms::ALL_MOVES_SAID_PER_MINUTE + LOG_NEW_TEXTS_PER_MINUTE)
        << "the bound of all, and what the limiter lets through";
    // A minute on, a move is said again.
    rooms.roomOfFrame(*gateways[1], onHome, true, table, nowMs + LOG_REPEAT_WINDOW_MS);
    EXPECT_EQ(moves() - before, all + 1);
}

}  // namespace
