#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "network/fich.h"
#include "network/gateway_options.h"
#include "network/protocol.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/temp_dir.h"
#include "tests/helpers/test_config.h"
#include "tests/helpers/test_packets.h"
#include "tools/station/command_support.h"
#include "tools/station/radio_frames.h"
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
                                     "RelayAfterPolls=1\n" + network + "\n[Links]\nFile=" + file +
                                         "\n" + moreOf[i]}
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
    // Further [Network] lines of every room, and sections of one room's own.
    std::string network;
    std::map<std::size_t, std::string> moreOf;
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

// Room 0 serves rooms by DG-ID; its link to room 1 carries its room 27 with DG-ID 5.
TEST_F(LinkedRooms, ALinkOfARoomByDgIdCarriesThatRoomWithItsDgIdWrittenIn) {
    const TempDir files;
    moreOf[0] = "[Rooms]\nFile=" + files.write("rooms.txt", "0 Home\n27 Italia\n") + "\n";
    ASSERT_NO_FATAL_FAILURE(startRooms({{{"b", 1}}, {}}, "room=27 dgid=5"));
    const auto options = ysf::makeOptions("G4GW0", "27");
    rooms[0].gateway->send(options.data(), options.size());
    ASSERT_TRUE(rooms[0].process->waitForOutput("listens to room 27 Italia", 2000));

    std::vector<std::vector<uint8_t>> sent;
    for (int index = 0; index < 3; ++index) {
        const auto frame = talkFrame("G4GW0", "IT9ABC", "CQCQCQ", index, 3, 27);
        sent.emplace_back(frame.begin(), frame.end());
        rooms[0].gateway->send(sent.back());
        rooms[0].gateway->receive(100);
    }
    const auto far = framesAt(1, 1500);
    ASSERT_EQ(far.size(), 3u);
    for (std::size_t i = 0; i < far.size(); ++i) {
        const auto fich =
            decodeFich(std::span<const uint8_t, ysf::DATA_LENGTH>(far[i].data(), ysf::DATA_LENGTH));
        ASSERT_TRUE(fich);
        EXPECT_EQ(fich->dgId, 5) << "the link's DG-ID";
        auto expected = sent[i];
        encodeFich(*fich, std::span<uint8_t, ysf::DATA_LENGTH>(expected.data(), ysf::DATA_LENGTH));
        EXPECT_EQ(far[i], expected) << "nothing but the DG-ID changed";
    }

    const auto down = talk(1, 3);
    EXPECT_EQ(framesAt(0, 1500), down) << "room 27 hears the far room, its frames as they came";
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
