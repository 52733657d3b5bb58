#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>

#include "network/protocol.h"
#include "tests/reflector/reflector_fixture.h"
#include "tools/station/radio_frames.h"

namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::StartsWith;

// The rooms file as the reflector reads it again when it changes: three gateways, one of them
// moved to room 27 by an over.
class RoomsReloadTest : public ReflectorFixture {
  protected:
    void SetUp() override {
        ReflectorFixture::SetUp();
        roomsFile = dir.write("rooms.txt", "0 Home\n27 Italia\n");
        startReflector("\n[Rooms]\nFile=" + roomsFile);
        poll(home, "GW0");
        poll(neighbour, "GWN");
        poll(away, "GWA");
        over(away, "GWA", 27);
        for (const StationSocket* station : {&home, &neighbour, &away}) {
            station->drain();
        }
    }

    void over(const StationSocket& station, const std::string& gateway, uint8_t dgId) {
        for (int index = 0; index < 3; ++index) {
            const auto frame = talkFrame(gateway, gateway + "-R", "CQCQCQ", index, 3, dgId);
            send(station, {frame.begin(), frame.end()});
        }
    }
    void rewriteRooms(const std::string& rooms) {
        const auto before = std::filesystem::last_write_time(roomsFile);
        dir.write("rooms.txt", rooms);
        std::filesystem::last_write_time(roomsFile, before + std::chrono::seconds(1));
        advance(2000, 500);
    }
    static auto lineAt(const std::string& level, const std::string& message) {
        return AllOf(StartsWith(level + ": "), EndsWith(" " + message));
    }

    std::string roomsFile;
    StationSocket home{target()};
    StationSocket neighbour{target()};
    StationSocket away{target()};
};

TEST_F(RoomsReloadTest, ABadLineKeepsTheRoomsInForceAndAGoodFileSendsHomeThoseOfARoomGone) {
    rewriteRooms("0 Home\nbroken\n");
    EXPECT_THAT(log.lines(), Contains(lineAt("W", "Keeping the rooms in force: " + roomsFile +
                                                      ":2: a room is DGID NAME [DESCRIPTION]")));
    over(home, "GW0", 0);
    EXPECT_EQ(framesAt(neighbour, 3).size(), 3u);
    EXPECT_TRUE(framesAt(away).empty()) << "still in room 27";

    rewriteRooms("0 Lobby\n92 Test\n");
    EXPECT_THAT(log.lines(), Contains(lineAt("I",
                                             "Rooms loaded: 2 rooms, home room 0 Lobby: "
                                             "0 Lobby, 92 Test")));
    over(home, "GW0", 0);
    EXPECT_EQ(framesAt(away, 3).size(), 3u) << "room 27 is gone: its stations are home";
}

}  // namespace
