#include <gmock/gmock.h>

#include "tests/relay/relay_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::vector<uint8_t> REFLECTOR_POLL = bytes("YSFPREFLECTOR ");

class StationTableTest : public RelayFixture {
  protected:
    void SetUp() override {
        RelayFixture::SetUp();
        startRelay();
    }

    StationSocket alpha{target()};
    StationSocket bravo{target()};
    StationSocket charlie{target()};
};

TEST_F(StationTableTest, AFirstPollLinksTheStationAndIsAnswered) {
    poll(alpha, "G4ABC");
    EXPECT_THAT(logged(), ElementsAre("Adding " + who("G4ABC     ", alpha.localPort())));
    EXPECT_EQ(next(alpha), REFLECTOR_POLL);
    EXPECT_EQ(statusCount(), "001");
}

TEST_F(StationTableTest, RepeatedPollsKeepOneRecordAndAreEachAnswered) {
    poll(alpha, "G4ABC");
    poll(alpha, "G4ABC");
    poll(alpha, "M0XYZ");
    EXPECT_EQ(logged().size(), 1u);
    EXPECT_EQ(receiveCount(alpha, 3), 3u);
    EXPECT_EQ(statusCount(), "001");
    unlink(alpha);
    EXPECT_THAT(logged(),
                ElementsAre("Removing " + who("G4ABC     ", alpha.localPort()) + " unlinked"))
        << "the callsign stays as the first poll gave it";
}

TEST_F(StationTableTest, TwoPortsWithTheSameCallsignMakeTwoRecords) {
    poll(alpha, "G4ABC");
    poll(bravo, "G4ABC");
    EXPECT_THAT(logged(), ElementsAre("Adding " + who("G4ABC     ", alpha.localPort()),
                                      "Adding " + who("G4ABC     ", bravo.localPort())));
    EXPECT_EQ(statusCount(), "002");
}

TEST_F(StationTableTest, AnUnlinkRemovesTheStation) {
    poll(alpha, "G4ABC");
    poll(bravo, "M0XYZ");
    logged();
    unlink(alpha);
    EXPECT_THAT(logged(),
                ElementsAre("Removing " + who("G4ABC     ", alpha.localPort()) + " unlinked"));
    EXPECT_EQ(statusCount(), "001");
}

TEST_F(StationTableTest, UnlinksAndDataFromStrangersChangeNothing) {
    poll(alpha, "G4ABC");
    logged();
    alpha.drain();
    unlink(bravo);
    send(bravo, dataPacket("GW", "SRC", "DST"));
    send(bravo, bytes("XXXX"));
    send(bravo, bytes("ysfp"));
    EXPECT_THAT(logged(), IsEmpty());
    EXPECT_FALSE(alpha.tryReceive());
    EXPECT_FALSE(bravo.tryReceive());
    EXPECT_EQ(statusCount(), "001");
}

TEST_F(StationTableTest, EveryStationIsPolledEveryFiveSeconds) {
    poll(alpha, "G4ABC");
    poll(bravo, "M0XYZ");
    alpha.drain();
    bravo.drain();
    pass(4999);
    EXPECT_FALSE(alpha.tryReceive());
    pass(1);
    EXPECT_EQ(next(alpha), REFLECTOR_POLL);
    EXPECT_EQ(next(bravo), REFLECTOR_POLL);
    pass(4999);
    EXPECT_FALSE(alpha.tryReceive()) << "the next period starts in the pass that polled";
}

TEST_F(StationTableTest, ASilentStationIsRemovedAfterSixtySecondsOnePerPass) {
    poll(alpha, "G4ABC");
    poll(bravo, "M0XYZ");
    poll(charlie, "2E0AAA");
    logged();
    advance(59000);
    poll(charlie, "2E0AAA");
    pass(999);
    EXPECT_THAT(logged(), IsEmpty());
    pass(1);
    EXPECT_THAT(logged(),
                ElementsAre("Removing " + who("G4ABC     ", alpha.localPort()) + " disappeared"));
    pass(0);
    EXPECT_THAT(logged(),
                ElementsAre("Removing " + who("M0XYZ     ", bravo.localPort()) + " disappeared"));
    EXPECT_EQ(statusCount(), "001");
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(StationTableTest, TheListingEveryTwoMinutesShowsTheStationsInOrder) {
    pass(119999);
    EXPECT_THAT(logged(), IsEmpty());
    pass(1);
    EXPECT_THAT(logged(), ElementsAre("No repeaters/gateways linked"));

    pass(70000);
    poll(alpha, "G4ABC");
    poll(bravo, "M0XYZ");
    poll(charlie, "2E0AAA");
    unlink(bravo);
    pass(12500);
    poll(alpha, "G4ABC");
    logged();
    pass(37500);
    EXPECT_THAT(
        logged(),
        ElementsAre("Currently linked repeaters/gateways:",
                    "    G4ABC     : 127.0.0.1:" + std::to_string(alpha.localPort()) + " 37/60",
                    "    2E0AAA    : 127.0.0.1:" + std::to_string(charlie.localPort()) + " 50/60"));
}

TEST_F(StationTableTest, AStationExpiredInTheListingPassIsListedAt60Of60) {
    pass(60000);
    poll(alpha, "G4ABC");
    poll(bravo, "M0XYZ");
    logged();
    pass(60000);
    EXPECT_THAT(
        logged(),
        ElementsAre("Removing " + who("G4ABC     ", alpha.localPort()) + " disappeared",
                    "Currently linked repeaters/gateways:",
                    "    M0XYZ     : 127.0.0.1:" + std::to_string(bravo.localPort()) + " 60/60"));
    pass(0);
    EXPECT_THAT(logged(),
                ElementsAre("Removing " + who("M0XYZ     ", bravo.localPort()) + " disappeared"));
}

TEST_F(StationTableTest, ACallsignIsLoggedAsTenPrintableCharacters) {
    struct Case {
        std::string poll;
        std::string logged;
    };
    // Missing bytes and bytes from the first zero on are spaces; other bytes outside printable
    // ASCII are dots, so no poll can shift a column or begin a forged line.
    const Case cases[] = {
        {"YSFPG4ABC", "G4ABC     "},          {"YSFP", "          "},
        {"YSFP M0MON", " M0MON    "},         {std::string("YSFPAB\0CD", 10), "AB        "},
        {"YSFP\nE: 2026\x1b[", ".E: 2026.["}, {"YSFP\xc3\xa9t\x7f      ", "..t.      "},
    };
    for (const Case& c : cases) {
        const StationSocket station{target()};
        send(station, bytes(c.poll));
        EXPECT_THAT(logged(), ElementsAre("Adding " + who(c.logged, station.localPort())))
            << c.logged;
        EXPECT_EQ(next(station), REFLECTOR_POLL);
        unlink(station);
        EXPECT_THAT(logged(),
                    ElementsAre("Removing " + who(c.logged, station.localPort()) + " unlinked"));
    }
    for (int i = 0; i < 24; ++i) {
        send(alpha, bytes("YSFP M0MON"));
        pass(5000);
    }
    const auto listing = logged();
    ASSERT_EQ(listing.size(), 3u);
    EXPECT_EQ(listing[2].find(':'), 4u + 10u) << "the colon follows the tenth character";
}

TEST_F(StationTableTest, AStatusRequestRefreshesNothing) {
    poll(alpha, "G4ABC");
    logged();
    advance(59000);
    alpha.send("YSFS");
    awaitArrival();
    pass(1000);
    EXPECT_THAT(logged(),
                ElementsAre("Removing " + who("G4ABC     ", alpha.localPort()) + " disappeared"));
}

TEST_F(StationTableTest, AStationThatComesBackIsANewStation) {
    poll(alpha, "G4ABC");
    unlink(alpha);
    poll(alpha, "M0XYZ");
    EXPECT_THAT(logged(),
                ElementsAre("Adding " + who("G4ABC     ", alpha.localPort()),
                            "Removing " + who("G4ABC     ", alpha.localPort()) + " unlinked",
                            "Adding " + who("M0XYZ     ", alpha.localPort())));
}

// A gateway whose NAT gives it a new port while the old mapping still forwards: once the old
// port has missed a poll, it is retired, and the gateway hears each frame once; two gateways of
// one callsign behind one address that both poll stay two.
struct NewPortCase {
    const char* name;
    bool oldPortPolls;
    std::size_t framesAtTheOldPort;
};

class NewPortTest : public RelayFixture, public ::testing::WithParamInterface<NewPortCase> {};

TEST_P(NewPortTest, AGatewayAtANewPortReplacesItsOldOneOnlyWhenThatFellSilent) {
    startRelay();
    const StationSocket talker{target()};
    const StationSocket oldPort{target()};
    poll(talker, "G4TLK");
    poll(oldPort, "G4ABC");
    advance(2000, 500);
    const StationSocket newPort{target()};
    poll(newPort, "G4ABC");
    for (int second = 1; second <= 12; ++second) {
        advance(1000, 500);
        if (second % 5 == 0) {
            poll(talker, "G4TLK");
            poll(newPort, "G4ABC");
        }
        // Each gateway polls every 5 s from its own start: the old one 2 s before the new.
        if ((second + 2) % 5 == 0 && GetParam().oldPortPolls) {
            poll(oldPort, "G4ABC");
        }
    }
    oldPort.drain();
    newPort.drain();
    send(talker, dataPacket("G4TLK", "G4TLK", "CQCQCQ"));
    EXPECT_EQ(framesAt(newPort, 1).size(), 1u);
    EXPECT_EQ(framesAt(oldPort).size(), GetParam().framesAtTheOldPort);
    const std::string replaced = "Replacing " + who("G4ABC     ", oldPort.localPort()) +
                                 " by its new port " + std::to_string(newPort.localPort());
    EXPECT_EQ(::testing::Value(log.lines(), ::testing::Contains(::testing::HasSubstr(replaced))),
              !GetParam().oldPortPolls);
}

INSTANTIATE_TEST_SUITE_P(OldPort, NewPortTest,
                         ::testing::Values(NewPortCase{"FellSilent", false, 0},
                                           NewPortCase{"StillPolls", true, 1}),
                         [](const ::testing::TestParamInfo<NewPortCase>& param) {
                             return param.param.name;
                         });

}  // namespace
