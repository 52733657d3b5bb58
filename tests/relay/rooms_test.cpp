#include <gmock/gmock.h>

#include "network/gateway_options.h"
#include "network/packets.h"
#include "network/protocol.h"
#include "reflector/rooms_file.h"
#include "tests/relay/relay_fixture.h"
#include "tools/station/radio_frames.h"

namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::Not;
using ::testing::StartsWith;

// Rooms by DG-ID on the one port, with four gateways, every one at home when it links.
class RoomsTest : public RelayFixture {
  protected:
    void startWithRooms() {
        settings.returnAfterSeconds = 20;
        startRelay();
        roomsAre("0 Home\n27 Italia Rete italiana\n92 Test\n");
        poll(home, "GW0");
        poll(alpha, "GWA");
        poll(bravo, "GWB");
        poll(charlie, "GWC");
        for (const StationSocket* station : {&home, &alpha, &bravo, &charlie}) {
            station->drain();
        }
        log.fresh();
    }
    // Frame `index` of an over of `count` frames as a radio on `dgId` sends it, its source
    // callsign the gateway's with "-R".
    static std::vector<uint8_t> radioFrame(const std::string& gateway, uint8_t dgId, int index,
                                           int count) {
        const auto frame = talkFrame(gateway, gateway + "-R", "CQCQCQ", index, count, dgId);
        return {frame.begin(), frame.end()};
    }
    // A whole over of `count` frames on `dgId`, the last with the end bit.
    void over(const StationSocket& station, const std::string& gateway, uint8_t dgId,
              int count = 3) {
        for (int index = 0; index < count; ++index) {
            send(station, radioFrame(gateway, dgId, index, count));
        }
    }
    // How many data frames each of the four gateways got, waiting for `expected` at one that
    // is to get them.
    std::vector<std::size_t> framesHeard(const StationSocket& waitFor, std::size_t expected) {
        framesWaited = framesAt(waitFor, expected).size();
        std::vector<std::size_t> counts;
        for (const StationSocket* station : {&home, &alpha, &bravo, &charlie}) {
            counts.push_back(station == &waitFor ? framesWaited : framesAt(*station).size());
        }
        return counts;
    }
    // The whole log line of `message` at `level` ("I"), as the file holds it.
    static auto lineAt(const std::string& level, const std::string& message) {
        return AllOf(StartsWith(level + ": "), EndsWith(" " + message));
    }
    std::vector<std::string> lines() const { return LogReader(dir.path()).lines(); }
    static std::string named(const std::string& callsign, const StationSocket& station) {
        return ysf::fixedWidth(callsign, 10) +
               " (127.0.0.1:" + std::to_string(station.localPort()) + ")";
    }
    // The received-data line of a source to CQCQCQ at a gateway.
    static std::string received(const std::string& source, const std::string& gateway) {
        return "Received data from " + ysf::fixedWidth(source, 10) + " to " +
               ysf::fixedWidth("CQCQCQ", 10) + " at " + ysf::fixedWidth(gateway, 10);
    }
    // The rooms of a rooms file's `text`, handed to the relay.
    void roomsAre(const std::string& text) {
        std::string error;
        auto rooms = parseRoomsFile(text, error);
        ASSERT_TRUE(rooms) << error;
        relay->roomsChanged(std::move(*rooms));
    }

    std::size_t framesWaited = 0;
    StationSocket home{target()};
    StationSocket alpha{target()};
    StationSocket bravo{target()};
    StationSocket charlie{target()};
};

TEST_F(RoomsTest, AnOverReachesOnlyItsRoomAndOtherRoomsAreLoggedAtInfoWithTheirName) {
    startWithRooms();
    over(alpha, "GWA", 27);
    EXPECT_EQ(framesHeard(home, 0), (std::vector<std::size_t>{0, 0, 0, 0}))
        << "alpha alone went to room 27";
    over(bravo, "GWB", 27);
    EXPECT_EQ(framesHeard(alpha, 3), (std::vector<std::size_t>{0, 3, 0, 0}));
    over(home, "GW0", 0);
    EXPECT_EQ(framesHeard(charlie, 3), (std::vector<std::size_t>{0, 0, 0, 3}))
        << "the home room is the two left in it";

    EXPECT_THAT(lines(), Contains(lineAt("I", named("GWA", alpha) + " moved to room 27 Italia")));
    EXPECT_THAT(lines(), Contains(lineAt("I", received("GWB-R", "GWB") + " in room 27 Italia")));
    EXPECT_THAT(lines(), Contains(lineAt("I", "Received end of transmission in room 27 Italia")));
    EXPECT_THAT(lines(), Contains(lineAt("M", received("GW0-R", "GW0"))))
        << "the home room's lines stay as the dashboards read them";
    EXPECT_THAT(lines(), Contains(lineAt("M", "Received end of transmission")));
    EXPECT_THAT(lines(), Not(Contains(AllOf(StartsWith("M: "), ::testing::HasSubstr("room")))));
}

TEST_F(RoomsTest, ADgIdOfNoRoomIsHomeAndAFrameWhoseFichFailsStaysInTheRoomOfItsOver) {
    startWithRooms();
    over(alpha, "GWA", 5);
    EXPECT_EQ(framesHeard(home, 3), (std::vector<std::size_t>{3, 0, 3, 3}));
    over(bravo, "GWB", 27);
    framesHeard(home, 0);

    // An over begun on 27 whose later frames do not decode stays in 27.
    send(alpha, radioFrame("GWA", 27, 0, 3));
    send(alpha, dataPacket("GWA", "GWA-R", "CQCQCQ"));
    send(alpha, dataPacket("GWA", "GWA-R", "CQCQCQ", ysf::END_OF_TRANSMISSION_BIT));
    EXPECT_EQ(framesHeard(bravo, 3), (std::vector<std::size_t>{0, 0, 3, 0}));
    // So does a new over none of whose frames decode: the station is in 27.
    pass(100);
    send(alpha, dataPacket("GWA", "GWA-R", "CQCQCQ", ysf::END_OF_TRANSMISSION_BIT));
    EXPECT_EQ(framesHeard(bravo, 1), (std::vector<std::size_t>{0, 0, 1, 0}));
}

TEST_F(RoomsTest, AnOverStaysInTheRoomOfItsFirstFrameWhateverDgIdItsLaterFramesCarry) {
    startWithRooms();
    over(bravo, "GWB", 27);
    over(charlie, "GWC", 92);
    framesHeard(home, 0);
    send(alpha, radioFrame("GWA", 27, 0, 3));
    send(alpha, radioFrame("GWA", 92, 1, 3));
    send(alpha, radioFrame("GWA", 92, 2, 3));
    EXPECT_EQ(framesHeard(bravo, 3), (std::vector<std::size_t>{0, 0, 3, 0}));
}

TEST_F(RoomsTest, AStationAwayGoesHomeAfterReturnAfterWithoutAFrame) {
    startWithRooms();
    over(alpha, "GWA", 27);
    const auto keepLinked = [this](uint32_t ms) {
        for (uint32_t done = 0; done < ms; done += 5000) {
            advance(5000, 500);
            for (const StationSocket* station : {&home, &alpha, &bravo, &charlie}) {
                poll(*station, "GW");
            }
        }
    };
    keepLinked(15'000);
    advance(4000, 500);
    over(home, "GW0", 0);
    EXPECT_EQ(framesHeard(bravo, 3), (std::vector<std::size_t>{0, 0, 3, 3})) << "19 s: away";
    advance(2000, 500);
    EXPECT_THAT(lines(), Contains(lineAt("I", named("GWA", alpha) +
                                                  " is back in room 0 Home after 20 s without a "
                                                  "frame")));
    over(home, "GW0", 0);
    EXPECT_EQ(framesHeard(alpha, 3), (std::vector<std::size_t>{0, 3, 3, 3}));
}

// The return is at its deadline, not at the next look of a timer.
TEST_F(RoomsTest, AStationAwayGoesHomeAtItsDeadline) {
    startWithRooms();
    over(alpha, "GWA", 27);
    const std::string back = named("GWA", alpha) + " is back in room 0 Home";
    EXPECT_LE(relay->msToNextDeadline(), 20'000u);
    advance(19'999, 19'999);
    EXPECT_THAT(lines(), Not(Contains(::testing::HasSubstr(back))));
    pass(1);
    EXPECT_THAT(lines(), Contains(::testing::HasSubstr(back))) << "20 s after its last frame";
}

// Every move is said, though its text be the one said before; options sent again, as gateways
// do now and then, are not said again and leave a visiting station where it is.
TEST_F(RoomsTest, EveryMoveIsSaidAndTheSameOptionsAgainChangeNothing) {
    startWithRooms();
    for (const uint8_t dgId : {uint8_t{27}, uint8_t{0}, uint8_t{27}, uint8_t{0}}) {
        over(alpha, "GWA", dgId);
        pass(100);
    }
    const auto count = [this](const std::string& text) {
        const auto all = lines();
        return std::count_if(all.begin(), all.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    };
    EXPECT_EQ(count(named("GWA", alpha) + " moved to room 27 Italia"), 2);
    EXPECT_EQ(count(named("GWA", alpha) + " moved to room 0 Home"), 2);
    for (const StationSocket* station : {&home, &alpha, &bravo, &charlie}) {
        station->drain();
    }

    send(charlie, ysf::makeOptions("GWC", "92,27"));
    over(charlie, "GWC", 0);
    send(charlie, ysf::makeOptions("GWC", "92,27"));
    framesHeard(home, 3);
    for (const StationSocket* station : {&home, &alpha, &bravo, &charlie}) {
        station->drain();
    }
    over(bravo, "GWB", 0);
    EXPECT_EQ(framesHeard(charlie, 3), (std::vector<std::size_t>{3, 3, 0, 3}))
        << "charlie stays in the home room it visits";
    for (int minute = 0; minute < 13; ++minute) {
        advance(5000, 500);
        for (const StationSocket* station : {&home, &alpha, &bravo, &charlie}) {
            poll(*station, "GW");
        }
    }
    EXPECT_EQ(count(named("GWC", charlie) + " listens to"), 1) << "no repeat line either";
    send(charlie, ysf::makeOptions("GWC", "27"));
    EXPECT_EQ(count(named("GWC", charlie) + " listens to"), 2) << "a change is said";
}

TEST_F(RoomsTest, OptionsListenToTheirRoomsTheFirstBeingHomeAndOtherTextIsIgnored) {
    startWithRooms();
    send(charlie, ysf::makeOptions("GWC", "92,27"));
    EXPECT_THAT(lines(), Contains(lineAt("I", named("GWC", charlie) +
                                                  " listens to room 92 Test, room 27 Italia")));
    over(alpha, "GWA", 27);
    EXPECT_EQ(framesHeard(charlie, 3), (std::vector<std::size_t>{0, 0, 0, 3}));
    over(bravo, "GWB", 92);
    EXPECT_EQ(framesHeard(charlie, 3), (std::vector<std::size_t>{0, 0, 0, 3}));
    over(home, "GW0", 0);
    EXPECT_EQ(framesHeard(home, 0), (std::vector<std::size_t>{0, 0, 0, 0}))
        << "charlie's home is 92, and the other two are away";

    send(home, ysf::makeOptions("GW0", "TG=1"));
    EXPECT_THAT(lines(), Contains(lineAt("I", "Ignoring the options of " + named("GW0", home) +
                                                  ": \"TG=1\" names no DG-IDs")));
    over(charlie, "GWC", 0);
    EXPECT_EQ(framesHeard(home, 3), (std::vector<std::size_t>{3, 0, 0, 0}));
}

TEST_F(RoomsTest, UnderOneTalkerTwoOversAtOnceInTwoRoomsAreBothRelayedWhole) {
    settings.talk.singleTalker = true;
    startWithRooms();
    over(bravo, "GWB", 27);
    pass(2500);
    for (int index = 0; index < 6; ++index) {
        send(alpha, radioFrame("GWA", 27, index, 6));
        send(home, radioFrame("GW0", 0, index, 6));
        pass(100);
    }
    EXPECT_EQ(framesAt(bravo, 6).size(), 6u);
    EXPECT_EQ(framesAt(charlie, 6).size(), 6u);
    EXPECT_THAT(lines(), Not(Contains(::testing::HasSubstr("Holding back"))));
}

// Two overs at once in two rooms: each has its own id from its start, and the relay's last
// heard holds both, each naming its room.
TEST_F(RoomsTest, OversAtOnceInTwoRoomsKeepTheirOwnIdsAndTheLastHeardHoldsEveryRoom) {
    startWithRooms();
    send(alpha, radioFrame("GWA", 27, 0, 3));
    send(home, radioFrame("GW0", 0, 0, 3));
    advance(200, 100);
    const auto during = feed.snapshot();
    ASSERT_TRUE(during->rooms);
    ASSERT_TRUE(during->rooms->at(0).transmission);
    ASSERT_TRUE(during->rooms->at(1).transmission);
    const std::string homeId = during->rooms->at(0).transmission->id;
    const std::string italiaId = during->rooms->at(1).transmission->id;
    EXPECT_NE(homeId, italiaId);
    for (int index = 1; index < 3; ++index) {
        send(alpha, radioFrame("GWA", 27, index, 3));
        send(home, radioFrame("GW0", 0, index, 3));
    }
    advance(200, 100);
    const auto after = feed.snapshot();
    ASSERT_EQ(after->lastHeard.size(), 2u);
    EXPECT_EQ(after->lastHeard[0].room, 0);
    EXPECT_EQ(after->lastHeard[0].id, homeId) << "the id it started with";
    EXPECT_EQ(after->lastHeard[1].room, 27);
    EXPECT_EQ(after->lastHeard[1].id, italiaId);
    EXPECT_EQ(after->rooms->at(1).lastHeard.size(), 1u);
    EXPECT_EQ(after->rooms->at(0).lastHeard.size(), 1u);
}

TEST_F(RoomsTest, RoomsHandedInAgainSendHomeTheStationsOfARoomThatIsGone) {
    startWithRooms();
    over(alpha, "GWA", 27);
    roomsAre("0 Lobby\n92 Test\n");
    over(home, "GW0", 0);
    EXPECT_EQ(framesHeard(alpha, 3), (std::vector<std::size_t>{0, 3, 3, 3}))
        << "room 27 is gone: its stations are home";
}

TEST_F(RoomsTest, WithoutRoomsADgIdChangesNothingAndOptionsAreDropped) {
    startRelay();
    poll(home, "GW0");
    poll(alpha, "GWA");
    home.drain();
    alpha.drain();
    logged();
    send(alpha, ysf::makeOptions("GWA", "27"));
    over(alpha, "GWA", 27);
    EXPECT_EQ(framesAt(home, 3).size(), 3u);
    EXPECT_THAT(logged(),
                ::testing::ElementsAre(received("GWA-R", "GWA"), "Received end of transmission"));
}

}  // namespace
