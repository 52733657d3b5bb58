#include <gmock/gmock.h>

#include <memory>
#include <vector>

#include "network/packets.h"
#include "network/protocol.h"
#include "relay/refusal_log.h"
#include "tests/relay/relay_fixture.h"

namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::vector<uint8_t> REFLECTOR_POLL = bytes("YSFPREFLECTOR ");

// The caps on the station table in the relay, who makes way in a full one, and the refusals of
// many sources summed up.
class TableCapsTest : public RelayFixture {
  protected:
    // Starts with the limits at their defaults but the caps on the table.
    void startWithCaps(uint32_t maxStations, uint32_t maxStationsPerAddress) {
        RelaySettings capped;
        capped.admission = {maxStations, maxStationsPerAddress};
        startRelay(capped);
    }
};

TEST_F(TableCapsTest, TheTableStopsAtItsCaps) {
    startWithCaps(3, 2);
    const StationSocket first{target()};
    const StationSocket second{target()};
    const StationSocket third{target()};
    const StationSocket elsewhere{target(), "127.0.0.2"};
    const StationSocket fourth{target(), "127.0.0.3"};
    for (const StationSocket* station : {&first, &second, &third, &elsewhere, &fourth}) {
        poll(*station, "G4ABC");
    }
    EXPECT_TRUE(next(first));
    EXPECT_TRUE(next(second));
    EXPECT_FALSE(third.tryReceive()) << "a third station at 127.0.0.1";
    EXPECT_TRUE(next(elsewhere));
    EXPECT_FALSE(fourth.tryReceive()) << "a fourth station in all";
    EXPECT_EQ(statusCount(), "003");
}

TEST_F(TableCapsTest, ANewStationTakesThePlaceOfASilentOneThatNeverTalked) {
    startWithCaps(3, 0);
    const StationSocket talker{target()};
    const StationSocket silent{target()};
    const StationSocket polling{target()};
    const StationSocket newcomer{target()};
    const StationSocket another{target()};
    poll(talker, "TALKER");
    poll(silent, "SILENT");
    poll(polling, "POLLING");
    send(talker, dataPacket("TALKER", "G4ABC", "CQCQCQ", ysf::END_OF_TRANSMISSION_BIT));
    for (int period = 0; period < 3; ++period) {
        pass(5000);
        poll(polling, "POLLING");
    }
    logged();
    poll(newcomer, "NEWCOMER");
    EXPECT_EQ(next(newcomer), REFLECTOR_POLL) << "linked at its first poll";
    EXPECT_THAT(logged(), ElementsAre("Removing " + who("SILENT", silent.localPort()) + " evicted",
                                      "Adding " + who("NEWCOMER", newcomer.localPort())));
    poll(another, "ANOTHER");
    EXPECT_FALSE(another.tryReceive())
        << "the one that talked and the one polling every 5 s keep their places";
    EXPECT_EQ(statusCount(), "003");
}

TEST_F(TableCapsTest, RefusalsFromManySourcesAreSummedUpOnceAMinute) {
    startWithCaps(1, 0);
    const StationSocket linked{target()};
    poll(linked, "LINKED");
    logged();
    // Every socket stays open, so that no two sources share a port the kernel gave again.
    std::vector<std::unique_ptr<StationSocket>> stations;
    for (uint32_t source = 0; source < RefusalLog::FULL_PER_MINUTE + 20; ++source) {
        stations.push_back(std::make_unique<StationSocket>(target()));
        poll(*stations.back(), "SPOOF");
        if (source == 0) {
            poll(*stations.back(), "SPOOF");
        }
    }
    const auto lines = logged();
    EXPECT_EQ(lines.size(), RefusalLog::FULL_PER_MINUTE) << "the first few in full";
    EXPECT_THAT(lines, Each(HasSubstr(": the table is full (MaxStations)")));
    pass(RefusalLog::SUMMARY_MS);
    EXPECT_THAT(logged(), Contains("Refused 20 polls from 20 sources: the table is full "
                                   "(MaxStations)"));
    pass(RefusalLog::SUMMARY_MS);
    EXPECT_THAT(logged(), Not(Contains(StartsWith("Refused")))) << "a quiet minute sums up nothing";
}

}  // namespace
