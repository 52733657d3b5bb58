#include <gmock/gmock.h>

#include "network/packets.h"
#include "network/protocol.h"
#include "tests/relay/relay_fixture.h"

namespace {

using ::testing::Contains;
using ::testing::IsEmpty;

// Starts the relay with a talk time-out of `timeoutSeconds` and a block of `blockSeconds`, the
// other settings at their defaults.
class TalkFixture : public RelayFixture {
  protected:
    void startWith(uint32_t timeoutSeconds, uint32_t blockSeconds) {
        RelaySettings chosen;
        chosen.talk.talkTimeoutSeconds = timeoutSeconds;
        chosen.talk.blockTimeSeconds = blockSeconds;
        startRelay(chosen);
    }
};

// The talk time-out in the relay: the cut, and the blocks that follow the source and the radio
// callsign.
class TalkTimeOutTest : public TalkFixture {};

TEST_F(TalkTimeOutTest, ATransmissionLongerThanTheTimeOutIsCutUntilItsGatewayFallsSilent) {
    startWith(10, 3);
    const StationSocket talker{target()};
    const StationSocket listener{target()};
    linkStation(talker, "GW1");
    linkStation(listener, "LISTEN");
    logged();
    // Frames every 100 ms; the 101st comes 10.1 s after the first.
    std::size_t relayed = 0;
    for (int frame = 0; frame < 131; ++frame) {
        talker.send(dataPacket("GW1", "G4ABC", "CQCQCQ"));
        awaitArrival();
        pass(100);
        relayed += framesAt(listener).size();
        if (frame % 40 == 0) {
            poll(talker, "GW1");
            poll(listener, "LISTEN");
            talker.drain();
        }
    }
    EXPECT_EQ(relayed, 101u) << "10 s of frames, then none while the stuck transmitter goes on";
    const auto lines = logged();
    EXPECT_THAT(lines, ::testing::Contains("Cutting off " + ysf::printableCallsign("GW1       ") +
                                           " (127.0.0.1:" + std::to_string(talker.localPort()) +
                                           "): talking for more than 10 s"));
    // The last frame went 100 ms ago; 2.9 s of silence is less than the block time.
    pass(2800);
    send(talker, dataPacket("GW1", "G4ABC", "CQCQCQ"));
    EXPECT_THAT(framesAt(listener), IsEmpty()) << "a frame during the block starts the wait again";
    pass(3000);
    send(talker, dataPacket("GW1", "G4ABC", "CQCQCQ"));
    EXPECT_EQ(framesAt(listener, 1).size(), 1u) << "silent for the block time: heard again";
}

// A talker cut off by the time-out stays cut off for the block time, whatever happens to its
// station record: the block holds its source (address and port) and its radio callsign.
struct TalkBlockCase {
    const char* name;
    bool relink;        // unlink and poll again before the next frame
    bool newPort;       // the next frame comes from another port of the same address
    const char* radio;  // the radio callsign of the next frame
    bool heard;
};

class TalkBlockTest : public TalkFixture, public ::testing::WithParamInterface<TalkBlockCase> {};

TEST_P(TalkBlockTest, ATalkBlockOutlivesARelinkAndFollowsTheRadioCallsign) {
    const TalkBlockCase& c = GetParam();
    startWith(2, 30);
    const StationSocket talker{target()};
    const StationSocket otherPort{target()};
    const StationSocket listener{target()};
    talkUntilCutOff(talker, otherPort, listener);
    pass(1000);
    if (c.relink) {
        unlink(talker);
        linkStation(talker, "GW1");
    }
    const StationSocket& next = c.newPort ? otherPort : talker;
    send(next, dataPacket(c.newPort ? "GW2" : "GW1", c.radio, "CQCQCQ"));
    EXPECT_EQ(framesAt(listener, c.heard ? 1 : 0).size(), c.heard ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    NextFrame, TalkBlockTest,
    ::testing::Values(TalkBlockCase{"FromTheSameSource", false, false, "G4ABC", false},
                      TalkBlockCase{"AfterARelink", true, false, "G4ABC", false},
                      TalkBlockCase{"AfterARelinkWithAnotherCallsign", true, false, "M0XYZ", false},
                      TalkBlockCase{"FromANewPortWithTheSameCallsign", false, true, "G4ABC", false},
                      TalkBlockCase{"FromANewPortWithAnotherCallsign", false, true, "M0XYZ", true}),
    [](const ::testing::TestParamInfo<TalkBlockCase>& param) { return param.param.name; });

TEST_F(TalkTimeOutTest, TheCutCallsignIsHeldBackThroughAnotherGatewayUntilTheBlockEnds) {
    startWith(2, 3);
    const StationSocket talker{target()};
    const StationSocket otherGateway{target()};
    const StationSocket listener{target()};
    talkUntilCutOff(talker, otherGateway, listener);
    pass(2000);
    send(otherGateway, dataPacket("GW2", "G4ABC", "CQCQCQ"));
    EXPECT_THAT(framesAt(listener), IsEmpty()) << "within the block, which starts again";
    pass(3000);
    send(otherGateway, dataPacket("GW2", "G4ABC", "CQCQCQ"));
    EXPECT_EQ(framesAt(listener, 1).size(), 1u) << "silent for the block time: heard again";
}

}  // namespace
