#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "network/protocol.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/temp_dir.h"
#include "tests/helpers/test_config.h"
#include "tests/helpers/test_packets.h"
#include "tools/station/command_support.h"
#include "tools/station/station_socket.h"

namespace {

// Rooms of real tarnwell processes on loopback, each with a links file of its own, and a
// gateway linked to each.
class LinkedRooms : public ::testing::Test {
  protected:
    struct Room {
        std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
        uint16_t port = freeUdpPort();
        std::unique_ptr<ChildProcess> process;
        std::unique_ptr<StationSocket> gateway;
    };

    // Names the rooms A, B, C...; `links[i]` are room i's links as "NAME ROOM_INDEX [extra]".
    void startRooms(const std::vector<std::vector<std::pair<std::string, std::size_t>>>& links,
                    const std::string& extra = "") {
        // The last first, so that a link finds its far room up at its first poll unless the
        // rooms make a cycle; then it comes up at its next poll, 5 s later.
        rooms.resize(links.size());
        for (std::size_t i = links.size(); i-- > 0;) {
            start(i, links[i], extra);
        }
        for (std::size_t i = 0; i < links.size(); ++i) {
            for (const auto& [name, to] : links[i]) {
                ASSERT_TRUE(rooms[i].process->waitForOutput("Link " + name + " up\n", 25000))
                    << "room " << i << " link " << name << ":\n"
                    << rooms[i].process->standardOutput() << "far room:\n"
                    << rooms[to].process->standardOutput();
            }
            rooms[i].gateway = std::make_unique<StationSocket>(loopback(rooms[i].port));
            ASSERT_TRUE(linkAs(*rooms[i].gateway, "G4GW" + std::to_string(i), 2000));
        }
    }

    void start(std::size_t i, const std::vector<std::pair<std::string, std::size_t>>& links,
               const std::string& extra) {
        Room& room = rooms[i];
        std::string lines;
        for (const auto& [name, to] : links) {
            lines += name + " 127.0.0.1:" + std::to_string(rooms[to].port) + " LINK" +
                     std::to_string(i) + " " + extra + "\n";
        }
        const std::string file = room.dir->write("room.links", lines);
        std::string complaint;
        room.process =
            startTarnwell(room.dir->path(),
                          TestConfig{"Name=Room " + std::to_string(i), 2, 0, "", room.port,
                                     "RelayAfterPolls=1\n" + network + "\n[Links]\nFile=" + file}
                              .text(),
                          complaint);
        ASSERT_TRUE(room.process) << complaint;
    }

    // The data frames that reach room i's gateway within `ms`.
    std::vector<std::vector<uint8_t>> framesAt(std::size_t i, int ms) {
        std::vector<std::vector<uint8_t>> frames;
        for (int waited = 0; waited < ms; waited += 50) {
            while (const auto datagram = rooms[i].gateway->receive(50)) {
                if (datagram->size() == 155) {
                    frames.push_back(*datagram);
                }
            }
        }
        return frames;
    }

    // Distinct frames of one over from room i's gateway, 100 ms apart.
    std::vector<std::vector<uint8_t>> talk(std::size_t i, int count) {
        std::vector<std::vector<uint8_t>> sent;
        for (int frame = 0; frame < count; ++frame) {
            const bool last = frame == count - 1;
            sent.push_back(dataPacket("G4GW" + std::to_string(i), "M0TALK", "ALL",
                                      static_cast<uint8_t>((frame << 1) | (last ? 1 : 0))));
            rooms[i].gateway->send(sent.back());
            rooms[i].gateway->receive(100);
        }
        return sent;
    }

    // The frames' numbers (the control byte, whose bit 0 is the end bit), in the order they came:
    // a short list to compare where the whole frames would fill the screen.
    static std::vector<int> numbers(const std::vector<std::vector<uint8_t>>& frames) {
        std::vector<int> numbered;
        for (const auto& frame : frames) {
            numbered.push_back(frame[ysf::CONTROL_OFFSET]);
        }
        return numbered;
    }

    void TearDown() override {
        for (Room& room : rooms) {
            if (room.process) {
                room.process->stop();
            }
        }
    }

    std::vector<Room> rooms;
    // Further [Network] lines of every room.
    std::string network;
};

TEST_F(LinkedRooms, FramesCrossOneLinkBothWaysByteForByte) {
    ASSERT_NO_FATAL_FAILURE(startRooms({{{"b", 1}}, {}}));
    const auto up = talk(0, 4);
    EXPECT_EQ(framesAt(1, 1500), up);
    const auto down = talk(1, 4);
    EXPECT_EQ(framesAt(0, 1500), down);
    EXPECT_TRUE(
        rooms[0].process->waitForOutput("Received data from M0TALK     to ALL        at "
                                        "G4GW1     \n",
                                        2000))
        << "the far room's transmission is logged as a local one";
}

TEST_F(LinkedRooms, AReceiveOnlyLinkPassesNothingUp) {
    ASSERT_NO_FATAL_FAILURE(startRooms({{{"b", 1}}, {}}, "receive-only"));
    talk(0, 4);
    EXPECT_THAT(framesAt(1, 500), ::testing::IsEmpty());
    const auto down = talk(1, 4);
    EXPECT_EQ(framesAt(0, 1500), down);
}

TEST_F(LinkedRooms, AChainCarriesFramesFromEndToEnd) {
    ASSERT_NO_FATAL_FAILURE(startRooms({{{"b", 1}}, {{"c", 2}}, {}}));
    const auto fromFirst = talk(0, 4);
    EXPECT_EQ(framesAt(2, 1500), fromFirst);
    EXPECT_EQ(framesAt(1, 100), fromFirst);
    const auto fromLast = talk(2, 4);
    EXPECT_EQ(framesAt(0, 1500), fromLast);
}

TEST_F(LinkedRooms, ACycleOfThreeRoomsDeliversEachFrameOnceToEachStation) {
    ASSERT_NO_FATAL_FAILURE(startRooms({{{"b", 1}}, {{"c", 2}}, {{"a", 0}}}));
    const auto sent = talk(0, 6);
    EXPECT_EQ(framesAt(1, 1500), sent);
    EXPECT_EQ(framesAt(2, 100), sent);
    EXPECT_THAT(framesAt(0, 100), ::testing::IsEmpty()) << "nothing back to the talker";
}

// Two operators who join their rooms each list the other: every frame reaches a room twice,
// down its own link and from the other room's link, and is one frame all the same.
TEST_F(LinkedRooms, TwoRoomsThatLinkToEachOtherUnderOneTalkerCarryEveryFrameOnce) {
    network = "SingleTalker=1";
    ASSERT_NO_FATAL_FAILURE(startRooms({{{"b", 1}}, {{"a", 0}}}));
    const auto fromA = talk(0, 20);
    EXPECT_EQ(numbers(framesAt(1, 1500)), numbers(fromA));
    const auto fromB = talk(1, 20);
    EXPECT_EQ(numbers(framesAt(0, 1500)), numbers(fromB));
}

TEST_F(LinkedRooms, ATriangleOfRoomsThatLinkBothWaysUnderOneTalkerCarriesEveryFrameOnce) {
    network = "SingleTalker=1";
    ASSERT_NO_FATAL_FAILURE(
        startRooms({{{"b", 1}, {"c", 2}}, {{"a", 0}, {"c", 2}}, {{"a", 0}, {"b", 1}}}));
    const auto sent = talk(0, 20);
    EXPECT_EQ(numbers(framesAt(1, 1500)), numbers(sent));
    EXPECT_EQ(numbers(framesAt(2, 100)), numbers(sent));
}

TEST_F(LinkedRooms, ALinkToARoomThatStopsGoesDownAndComesBackWhenItRestarts) {
    ASSERT_NO_FATAL_FAILURE(startRooms({{{"b", 1}}, {}}));
    rooms[1].process->stop();
    EXPECT_TRUE(rooms[0].process->waitForOutput("Link b down\n", 17000));
    start(1, {}, "");
    const auto ups = [&] {
        const std::string out = rooms[0].process->standardOutput();
        int count = 0;
        for (std::size_t at = 0; (at = out.find("Link b up\n", at)) != std::string::npos; ++at) {
            ++count;
        }
        return count;
    };
    for (int waited = 0; waited < 10000 && ups() < 2; waited += 100) {
        rooms[0].gateway->receive(100);
    }
    EXPECT_EQ(ups(), 2) << rooms[0].process->standardOutput();
}

}  // namespace
