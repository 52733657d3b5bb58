/*
 * Follows a station's record through its whole life: a first poll adds it, later polls refresh it,
 * and an unlink or sixty seconds of silence removes it. Around that, the tests check the
 * reflector's own polls every five seconds, the listing every two minutes and the station count in
 * the status reply. Time moves through pass() and advance(), so limits are tested to the
 * millisecond. logged() hands out the lines since its last call, which is why tests call it
 * without using the result before the step they check.
 */
#include <gmock/gmock.h>

#include "tests/reflector/reflector_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The four-byte poll tag followed by a callsign field of ten characters, padded with one space.
const std::vector<uint8_t> REFLECTOR_POLL = bytes("YSFPREFLECTOR ");

// Every test starts with a running reflector on its default test settings and three sockets that
// are not linked until they poll.
class StationTableTest : public ReflectorFixture {
  protected:
    void SetUp() override {
        ReflectorFixture::SetUp();
        startReflector();
    }

    // Members are built before SetUp runs, so target() is called here before the reflector is
    // started.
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

// The third poll carries another callsign but comes from the same address and port, so it
// refreshes the existing record instead of adding or renaming one.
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

// A record is identified by its address and port, not by its callsign.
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
    // Takes the answer to alpha's own poll, so that anything received later would have to be a
    // relayed frame.
    alpha.drain();
    unlink(bravo);
    send(bravo, dataPacket("GW", "SRC", "DST"));
    send(bravo, bytes("XXXX"));
    // Tags are matched by case: a lower-case poll tag links nobody and gets no answer.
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
    // One millisecond short of the period; the pass(1) below completes the 5000 ms.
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
    // Charlie polls again at 59 s and so outlives the others, whose last poll was at 0 s. Nothing
    // is removed at 59.999 s, and alpha goes at exactly 60 s.
    advance(59000);
    poll(charlie, "2E0AAA");
    pass(999);
    EXPECT_THAT(logged(), IsEmpty());
    pass(1);
    EXPECT_THAT(logged(),
                ElementsAre("Removing " + who("G4ABC     ", alpha.localPort()) + " disappeared"));
    // No time passes, but another pass runs. Bravo was just as overdue as alpha and had to wait
    // for it, as one pass removes one station.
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

    // The second listing is due 120 s after the first: 70 + 12.5 + 37.5 s. Alpha polls again at
    // 82.5 s, so it has been silent for 37.5 s, shown as 37 in whole seconds; charlie polled at 70
    // s and shows 50. Removing bravo leaves the other two in the order they linked.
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
    // This pass reaches both the 60 s limit of the two stations and the 120 s listing. The removal
    // comes first and takes only alpha, so bravo is still listed although its time is up.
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
    // The bytes of a poll as sent, and the ten characters its callsign must become in the log.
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
    // Each case links and unlinks a socket of its own, so the same text is checked in both the
    // adding and the removing line.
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
    // 24 steps of 5 s reach the listing at 120 s, while the repeated polls keep alpha linked. The
    // log then holds three lines: the adding, the heading and the one station.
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
    // Sent from alpha's own socket, so it comes from the address and port of the linked record. If
    // it counted as a sign of life, alpha would not be removed at 60 s.
    alpha.send("YSFS");
    awaitArrival();
    pass(1000);
    EXPECT_THAT(logged(),
                ElementsAre("Removing " + who("G4ABC     ", alpha.localPort()) + " disappeared"));
}

// Unlinking discards the old callsign, so the next poll from the same port sets a new one, unlike
// a repeated poll from a station still linked.
TEST_F(StationTableTest, AStationThatComesBackIsANewStation) {
    poll(alpha, "G4ABC");
    unlink(alpha);
    poll(alpha, "M0XYZ");
    EXPECT_THAT(logged(),
                ElementsAre("Adding " + who("G4ABC     ", alpha.localPort()),
                            "Removing " + who("G4ABC     ", alpha.localPort()) + " unlinked",
                            "Adding " + who("M0XYZ     ", alpha.localPort())));
}

}  // namespace
