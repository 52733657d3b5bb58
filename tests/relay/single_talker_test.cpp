#include <gmock/gmock.h>

#include "network/packets.h"
#include "network/protocol.h"
#include "tests/relay/relay_fixture.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// One talker at a time in the relay: who waits, who loses the floor, who is held back for
// grabbing it.
class SingleTalkerTest : public RelayFixture {
  protected:
    // Starts with one talker at a time and the other rules of talk as `talk` says: alpha and
    // bravo linked to talk and the listener to hear them.
    void startWithThree(FramePath::Settings talk = {}) {
        RelaySettings chosen;
        chosen.talk = talk;
        chosen.talk.singleTalker = true;
        startRelay(chosen);
        linkThree(alpha, bravo, listener, "GW1", "GW2", "LISTEN");
    }

    const StationSocket alpha{target()};
    const StationSocket bravo{target()};
    const StationSocket listener{target()};
};

TEST_F(SingleTalkerTest, WithOneTalkerOtherGatewaysWaitForTheEndOfTheTransmission) {
    startWithThree();
    send(alpha, dataPacket("GW1", "G4ABC", "CQCQCQ"));
    send(alpha, dataPacket("GW1", "G4ABC", "CQCQCQ"));
    send(bravo, dataPacket("GW2", "M0XYZ", "CQCQCQ"));
    EXPECT_EQ(framesAt(listener, 2).size(), 2u) << "only the talker is heard";
    send(alpha, dataPacket("GW1", "G4ABC", "CQCQCQ", ysf::END_OF_TRANSMISSION_BIT));
    send(bravo, dataPacket("GW2", "M0XYZ", "CQCQCQ"));
    EXPECT_EQ(framesAt(listener, 2).size(), 2u);
}

TEST_F(SingleTalkerTest, AHolderSilentFor300MsLosesTheFloorAndTheLogTellsEachTransmission) {
    startWithThree();
    send(alpha, dataPacket("GW1", "G4ABC", "CQCQCQ"));
    pass(400);
    for (int frame = 0; frame < 20; ++frame) {
        send(bravo, dataPacket("GW2", "M0XYZ", "CQCQCQ"));
        pass(100);
    }
    EXPECT_EQ(framesAt(listener, 21).size(), 21u) << "every frame of the real talker was heard";
    EXPECT_THAT(logged(), ElementsAre("Received data from G4ABC      to CQCQCQ     at GW1       ",
                                      "Network watchdog has expired",
                                      "Received data from M0XYZ      to CQCQCQ     at GW2       "));
}

TEST_F(SingleTalkerTest, AStationGrabbingTheFloorBrieflyOverAndOverIsHeldBackForTheBlockTime) {
    FramePath::Settings talk;
    talk.shortTakesPerMinute = 3;
    talk.blockTimeSeconds = 20;
    startWithThree(talk);
    for (int take = 0; take < 4; ++take) {
        send(alpha, dataPacket("GW1", "G4ABC", "CQCQCQ"));
        send(alpha, dataPacket("GW1", "G4ABC", "CQCQCQ", ysf::END_OF_TRANSMISSION_BIT));
        pass(1000);
    }
    EXPECT_EQ(framesAt(listener, 6).size(), 6u) << "three takes of two frames, then the block";
    EXPECT_THAT(logged(), ::testing::Contains("Holding back " + who("GW1", alpha.localPort()) +
                                              " for 20 s: it took the floor 3 times in a minute "
                                              "for less than a second"));
    pass(20000);
    send(alpha, dataPacket("GW1", "G4ABC", "CQCQCQ"));
    EXPECT_EQ(framesAt(listener, 1).size(), 1u) << "the block is over";
}

}  // namespace
