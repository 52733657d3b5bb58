#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <vector>

#include "network/protocol.h"
#include "tests/reflector/reflector_fixture.h"

namespace {

using ::testing::ElementsAre;

// What the limits keep out is logged at Warning and sent on the status stream, each no more
// often than its line is written.
class KeptOutEventsTest : public ReflectorFixture {
  protected:
    // Replaces the limit settings of the base fixture before the reflector starts. With the status
    // rate at 0, the burst of status requests further down meets the limit on datagrams.
    KeptOutEventsTest() { limitSettings = "MaxStatusRate=0"; }

    void start(const std::string& settings) {
        startReflector(settings + "\n[Status]\nPort=" + std::to_string(freeTcpPort()) +
                       "\nShowAddresses=1");
        // Reading here moves `sequence` past the events of the start-up.
        events();
    }

    // The events published since the last call.
    std::vector<StatusEvent> events() {
        // Events reach the feed by way of the loop, so it has to run until they are handed over
        // before the feed is read.
        passUntilEventsHanded();
        bool missed = false;
        return reflector->statusFeed().eventsAfter(sequence, 0, missed);
    }
    static std::vector<StatusEvent> ofType(const std::vector<StatusEvent>& all,
                                           const std::string& type) {
        std::vector<StatusEvent> found;
        for (const StatusEvent& event : all) {
            if (event.type == type) {
                found.push_back(event);
            }
        }
        return found;
    }
    // The lines of the log at Warning that end with `message`.
    std::size_t warnings(const std::string& message) const {
        std::size_t count = 0;
        for (const std::string& line : log.lines()) {
            const bool ends =
                line.size() >= message.size() &&
                line.compare(line.size() - message.size(), message.size(), message) == 0;
            count += line.rfind("W: ", 0) == 0 && ends ? 1u : 0u;
        }
        return count;
    }

    // The reading position in the status feed, kept between calls of events().
    uint64_t sequence = 0;
    StationSocket alpha{target()};
    StationSocket bravo{target()};
    StationSocket listener{target()};
};

MATCHER_P(NamesStation, callsign, "") {
    // An event may carry no station, so that is tested before its callsign is read.
    return arg.station && arg.station->callsign == callsign;
}

TEST_F(KeptOutEventsTest, AHeldBackTransmissionIsLoggedOnceAndSentAsAnEvent) {
    start("SingleTalker=1");
    poll(alpha, "GW1");
    poll(bravo, "GW2");
    poll(listener, "LISTEN");
    send(alpha, dataPacket("GW1", "G4ABC", "CQCQCQ"));
    // Bravo sends two transmissions of three frames, the third with the end bit. Alpha's frames in
    // between keep it the talker throughout.
    for (int held = 0; held < 2; ++held) {
        for (int frame = 0; frame < 3; ++frame) {
            send(bravo, dataPacket("GW2", "M0XYZ", "CQCQCQ", frame == 2 ? 1 : 0));
            send(alpha, dataPacket("GW1", "G4ABC", "CQCQCQ"));
        }
    }
    const std::string line = "Holding back " + who("GW2", bravo.localPort()) + " while G4ABC talks";
    EXPECT_EQ(warnings(line), 1u) << "the second held-back transmission repeats the line";
    const auto heldBack = ofType(events(), "held_back");
    ASSERT_EQ(heldBack.size(), 2u) << "one event per held-back transmission";
    EXPECT_THAT(heldBack[0], NamesStation("GW2"));
    EXPECT_EQ(heldBack[0].source, "M0XYZ");
    EXPECT_EQ(heldBack[0].talker, "G4ABC");
    // The second holding back was counted instead of written. Once the 60 s window has passed, the
    // count of 1 is logged as a summary.
    advance(61000);
    EXPECT_EQ(warnings(line + " repeated 1 times in the last 60 s"), 1u);
}

TEST_F(KeptOutEventsTest, EveryRefusalKindIsAnEvent) {
    const std::string list = dir.write("block.list", "BADGW too noisy\n");
    start("MaxPacketRate=1\nTalkTimeout=1\nBlockTime=5\n[Access]\nBlockList=" + list);
    poll(bravo, "BADGW");
    const auto refused = ofType(events(), "refused");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_THAT(refused[0], NamesStation("BADGW"));
    EXPECT_EQ(refused[0].rule, "BADGW");
    EXPECT_EQ(refused[0].reason, "block list rule BADGW (block list line 1): too noisy")
        << "the list named, not its path";
    EXPECT_EQ(refused[0].reasonAsLogged, "block list rule BADGW (" + list + " line 1): too noisy");
    EXPECT_EQ(refused[0].station->port, bravo.localPort());

    for (int i = 0; i < 5; ++i) {
        send(listener, bytes("YSFS"));
    }
    const auto limited = ofType(events(), "rate_limited");
    ASSERT_EQ(limited.size(), 1u) << "once, as its warning";
    EXPECT_EQ(limited[0].station->port, listener.localPort());
    EXPECT_EQ(limited[0].reason, "datagrams");

    poll(alpha, "GW1");
    for (int frame = 0; frame < 12; ++frame) {
        send(alpha, dataPacket("GW1", "G4ABC", "CQCQCQ"));
        pass(100);
        pass(1000);  // keeps the source under its packet rate
    }
    EXPECT_THAT(ofType(events(), "talk_timeout"), ElementsAre(NamesStation("GW1")));
    advance(2000);
    const auto cut = reflector->statusFeed().snapshot()->lastHeard;
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].endedBy, "watchdog");
    EXPECT_EQ(cut[0].cutBy, "talk_timeout") << "the over that was cut says so";

    // A radio callsign refused on a linked gateway: the event names both.
    poll(listener, "GW3");
    advance(6000, 1000);
    send(listener, dataPacket("GW3", "BADGW", "CQCQCQ"));
    const auto radio = ofType(events(), "refused");
    ASSERT_EQ(radio.size(), 1u);
    EXPECT_THAT(radio[0], NamesStation("GW3")) << "the gateway that carried it";
    EXPECT_EQ(radio[0].source, "BADGW");
}

TEST_F(KeptOutEventsTest, AStationRemovedAsUnreachableIsAnEvent) {
    start("");
    poll(alpha, "GW1");
    auto gone = std::make_unique<StationSocket>(target());
    poll(*gone, "GONE");
    gone.reset();
    for (int frame = 0; frame < 10; ++frame) {
        send(alpha, dataPacket("GW1", "G4ABC", "CQCQCQ"));
        pass(1000);
    }
    EXPECT_THAT(ofType(events(), "unreachable"), ElementsAre(NamesStation("GONE")));
}

}  // namespace
