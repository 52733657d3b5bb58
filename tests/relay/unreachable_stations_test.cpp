#include <gmock/gmock.h>

#include <memory>

#include "tests/relay/relay_fixture.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Stations whose address answers unreachable: removed, unless a gateway only restarts.
// The limits at their defaults.
class UnreachableStationsTest : public RelayFixture {
  protected:
    UnreachableStationsTest() { settings = RelaySettings{}; }
};

// A spoofed poll names a host where nothing listens: its answers of "port unreachable" remove
// it once three of them have come at least a second apart after it missed a poll (7 s after
// its only one), whether frames or the periodic polls caused them: within about 10 s. An
// answer is read in the pass after the one that caused it.
struct SpoofedPollCase {
    const char* name;
    bool talk;
    uint32_t stepMs;
    int steps;
    int removedAfterStep;
};

class SpoofedPollTest : public UnreachableStationsTest,
                        public ::testing::WithParamInterface<SpoofedPollCase> {};

TEST_P(SpoofedPollTest, ASpoofedPollForAClosedPortIsRemovedAsUnreachable) {
    const SpoofedPollCase& c = GetParam();
    startRelay();
    const StationSocket talker{target()};
    const StationSocket listener{target()};
    poll(talker, "GW1");
    poll(listener, "LISTEN");
    auto spoofed = std::make_unique<StationSocket>(target());
    poll(*spoofed, "VICTIM");
    const uint16_t spoofedPort = spoofed->localPort();
    spoofed.reset();
    talker.drain();
    listener.drain();
    logged();
    const std::string removal = "Removing " + who("VICTIM", spoofedPort) + " unreachable";
    for (int step = 1; step <= c.steps; ++step) {
        if (c.talk) {
            talker.send(dataPacket("GW1", "G4ABC", "CQCQCQ"));
            awaitArrival();
        }
        pass(c.stepMs);
        const bool removed = ::testing::Value(logged(), ::testing::Contains(removal));
        EXPECT_EQ(removed, step == c.removedAfterStep) << "step " << step;
    }
    EXPECT_EQ(statusCount(), "002");
    if (c.talk) {
        const auto steps = static_cast<std::size_t>(c.steps);
        EXPECT_EQ(framesAt(listener, steps).size(), steps) << "no frame lost";
    }
}

INSTANTIATE_TEST_SUITE_P(AnsweredBy, SpoofedPollTest,
                         ::testing::Values(SpoofedPollCase{"Frames", true, 500, 24, 18},
                                           SpoofedPollCase{"PeriodicPolls", false, 5000, 5, 4}),
                         [](const ::testing::TestParamInfo<SpoofedPollCase>& param) {
                             return param.param.name;
                         });

// Down for 0.8 s while a station talks, it misses 8 frames and answers each "unreachable".
TEST_F(UnreachableStationsTest, AGatewayRestartingWithinASecondStaysLinked) {
    startRelay();
    const StationSocket talker{target()};
    poll(talker, "GW1");
    auto gateway = std::make_unique<StationSocket>(target(), "127.0.0.1", freeUdpPort());
    const uint16_t gatewayPort = gateway->localPort();
    poll(*gateway, "GW2");
    gateway->drain();
    gateway.reset();
    for (int missed = 0; missed < 8; ++missed) {
        talker.send(dataPacket("GW1", "G4ABC", "CQCQCQ"));
        awaitArrival();
        pass(100);
    }
    gateway = std::make_unique<StationSocket>(target(), "127.0.0.1", gatewayPort);
    ASSERT_TRUE(gateway->isOpen());
    for (int frame = 0; frame < 20; ++frame) {
        talker.send(dataPacket("GW1", "G4ABC", "CQCQCQ"));
        awaitArrival();
        pass(100);
    }
    EXPECT_EQ(framesAt(*gateway, 20).size(), 20u);
    EXPECT_THAT(logged(), ::testing::Not(::testing::Contains(::testing::HasSubstr("unreachable"))));
}

}  // namespace
