#include <gmock/gmock.h>

#include <memory>

#include "network/packets.h"
#include "network/protocol.h"
#include "policy/link_churn.h"
#include "tests/relay/relay_fixture.h"

namespace {

using ::testing::Contains;
using ::testing::IsEmpty;

const std::vector<uint8_t> REFLECTOR_POLL = bytes("YSFPREFLECTOR ");

// The per-source limits and link churn in the relay, at their defaults unless a test sets one:
// floods, status replies, hosts that link and unlink over and over.
class AbuseLimitsTest : public RelayFixture {
  protected:
    AbuseLimitsTest() { settings = RelaySettings{}; }
};

TEST_F(AbuseLimitsTest, AHostThatLinksAndUnlinksOverAndOverLinksNothingNewForTheBlockTime) {
    settings.talk.blockTimeSeconds = 20;
    startRelay();
    const StationSocket steady{target()};
    linkStation(steady, "STEADY");
    for (uint32_t churn = 0; churn < LinkChurn::MAX_UNLINKS_PER_MINUTE + 1; ++churn) {
        const StationSocket station{target()};
        poll(station, "JUNK");
        unlink(station);
        pass(1000);
    }
    EXPECT_THAT(logged(), ::testing::Contains("Refusing new stations from 127.0.0.1 for 20 s: its "
                                              "stations linked and unlinked more than 20 times "
                                              "in a minute"));
    for (int refused = 0; refused < 3; ++refused) {
        const StationSocket station{target()};
        poll(station, "JUNK");
        EXPECT_FALSE(station.tryReceive()) << "neither answered nor linked";
    }
    EXPECT_THAT(logged(), IsEmpty()) << "a refusal is not logged per source";
    poll(steady, "STEADY");
    EXPECT_EQ(next(steady), REFLECTOR_POLL) << "a station linked before stays linked";
    pass(20000);
    const StationSocket later{target()};
    poll(later, "LATER");
    EXPECT_EQ(next(later), REFLECTOR_POLL);
    EXPECT_THAT(logged(), ::testing::Contains("New stations from 127.0.0.1 may link again; 3 were "
                                              "refused meanwhile"));

    // Stations linked for longer than 10 s that unlink, as gateways that restart do, are no
    // churn.
    std::vector<std::unique_ptr<StationSocket>> gateways;
    for (uint32_t i = 0; i < LinkChurn::MAX_UNLINKS_PER_MINUTE + 5; ++i) {
        gateways.push_back(std::make_unique<StationSocket>(target()));
        poll(*gateways.back(), "GW");
    }
    pass(LinkChurn::SHORT_LINK_MS);
    for (const auto& gateway : gateways) {
        unlink(*gateway);
    }
    const StationSocket fresh{target()};
    poll(fresh, "FRESH");
    EXPECT_EQ(next(fresh), REFLECTOR_POLL);
}

TEST_F(AbuseLimitsTest, ASourceOverItsPacketRateIsCutToItsBurstAndLoggedOnce) {
    settings.limits.maxPacketRate = 5;
    startRelay();
    const StationSocket flooder{target()};
    for (int i = 0; i < 30; ++i) {
        poll(flooder, "G4ABC");
    }
    EXPECT_EQ(receiveCount(flooder, 10), 10u) << "a burst of twice the rate";
    const auto lines = logged();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Dropping datagrams from 127.0.0.1:" + std::to_string(flooder.localPort()) +
                            " over its rate limit (1 dropped in the last 60 s)");
    pass(1000);
    for (int i = 0; i < 10; ++i) {
        poll(flooder, "G4ABC");
    }
    EXPECT_EQ(receiveCount(flooder, 5), 5u) << "five more a second";
    advance(60000, 1000);
    EXPECT_THAT(logged(),
                ::testing::Contains(
                    "Dropping datagrams from 127.0.0.1:" + std::to_string(flooder.localPort()) +
                    " over its rate limit (24 dropped in 1.0 s, the last 59.0 s ago)"))
        << "a minute after it was said, the drops since and the time they fell in";
}

TEST_F(AbuseLimitsTest, AFloodingStationIsCutToItsRateWhileARealTalkerLosesNothing) {
    startRelay();
    const StationSocket flooder{target()};
    const StationSocket talker{target()};
    const StationSocket listener{target()};
    linkStation(flooder, "FLOOD");
    linkStation(talker, "GW1");
    linkStation(listener, "LISTEN");
    // One second: 1 000 frames from the flooder, 10 from the talker among them.
    std::size_t talkerFrames = 0;
    std::size_t flooderFrames = 0;
    for (int i = 0; i < 1000; ++i) {
        send(flooder, dataPacket("FLOOD", "M0BAD", "CQCQCQ"));
        if (i % 100 == 0) {
            send(talker, dataPacket("GW1", "G4ABC", "CQCQCQ"));
        }
        pass(1);
        while (const auto frame = listener.tryReceive()) {
            if (frame->size() == ysf::DATA_LENGTH) {
                (frame->at(ysf::GATEWAY_OFFSET) == 'G' ? talkerFrames : flooderFrames) += 1;
            }
        }
    }
    EXPECT_EQ(talkerFrames, 10u);
    EXPECT_LE(flooderFrames, 100u + 50u) << "the burst and one second at 50 a second";
}

TEST_F(AbuseLimitsTest, StatusRepliesAreLimitedPerSourceAndInAll) {
    settings.limits.maxStatusRate = 2;
    settings.limits.maxStatusTotal = 3;
    startRelay();
    const StationSocket first{target()};
    const StationSocket second{target()};
    for (int i = 0; i < 5; ++i) {
        send(first, bytes("YSFS"));
    }
    EXPECT_EQ(receiveCount(first, 2), 2u);
    for (int i = 0; i < 5; ++i) {
        send(second, bytes("YSFS"));
    }
    EXPECT_EQ(receiveCount(second, 1), 1u) << "three replies a second in all";
    pass(1000);
    send(second, bytes("YSFS"));
    EXPECT_EQ(receiveCount(second, 1), 1u);
}

}  // namespace
