#include <gmock/gmock.h>
#include <signal.h>

#include "platform/process_signals.h"
#include "tests/helpers/stream_capture.h"
#include "tests/helpers/test_config.h"
#include "tests/reflector/limits_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The answer an admitted gateway gets to its poll: a four-byte tag, then a callsign field padded
// with spaces to ten, hence the trailing space.
const std::vector<uint8_t> REFLECTOR_POLL = bytes("YSFPREFLECTOR ");

// The access lists in the relay: who is refused, reloads, and lists written as the reflector
// reads them.
class AccessListsTest : public LimitsFixture {};

TEST_F(AccessListsTest, ABlockedGatewayIsNeitherAnsweredNorLinkedAndLoggedOnce) {
    // The text after the pattern is the reason, which the log repeats after the rule and its line
    // number.
    startWithLists("G4*  kerchunking all day\n");
    const StationSocket station{target()};
    poll(station, "G4ABC");
    poll(station, "G4ABC");
    EXPECT_FALSE(station.tryReceive());
    EXPECT_EQ(statusCount(), "000");
    // ElementsAre allows no extra line, so the second poll must be refused silently.
    EXPECT_THAT(logged(), ElementsAre("Refusing " + who("G4ABC", station.localPort()) +
                                      ": block list rule G4* (" + blockList +
                                      " line 1): kerchunking all day"));
}

TEST_F(AccessListsTest, ABlockedAddressIsRefusedWhateverTheCallsign) {
    startWithLists("127.0.0.0/8\n");
    const StationSocket station{target()};
    poll(station, "G4ABC");
    EXPECT_FALSE(station.tryReceive());
    EXPECT_EQ(statusCount(), "000");
}

// The gateway itself matches no rule and stays linked; the refusal goes by the radio callsign
// inside the data packet. The log gives the gateway's address beside that callsign.
TEST_F(AccessListsTest, ABlockedRadioUserIsNotHeardThroughASharedGateway) {
    startWithLists("M0BAD jamming\n");
    const StationSocket gateway{target()};
    const StationSocket listener{target()};
    linkStation(gateway, "GW1");
    linkStation(listener, "LISTEN");
    logged();
    send(gateway, dataPacket("GW1", "M0BAD", "CQCQCQ"));
    EXPECT_FALSE(listener.tryReceive());
    EXPECT_THAT(
        logged(),
        ElementsAre("Refusing M0BAD      (127.0.0.1:" + std::to_string(gateway.localPort()) +
                    "): block list rule M0BAD (" + blockList + " line 1): jamming"));
    pass(2000);
    EXPECT_THAT(logged(), IsEmpty()) << "no transmission was opened";
    // Another user on the same gateway is heard, so refusing M0BAD has not cost GW1 its link.
    send(gateway, dataPacket("GW1", "G4OK", "CQCQCQ"));
    EXPECT_TRUE(next(listener));
}

TEST_F(AccessListsTest, NoVariantOfABlockedRadioCallsignGetsThroughAndTheLogShowsTheField) {
    startWithLists("G4ABC\n");
    const StationSocket listener{target()};
    linkStation(listener, "LISTEN");
    struct Case {
        std::string field;
        // The part of the log line that names the sender: the raw field in quotes, padded to ten
        // characters with control bytes as hex, then the callsign it was matched as.
        std::string shown;
    };
    for (const Case& c : {
             // Suffixes, lower case and control bytes must all reduce to G4ABC. The case with a
             // leading NUL gives its length, 6, because a string built from the bare literal would
             // end at that NUL and be empty.
             Case{"G4ABC/P", "\"G4ABC/P   \" as G4ABC"},
             Case{"g4abc-7", "\"g4abc-7   \" as G4ABC"},
             Case{std::string("\0G4ABC", 6), "\"\\x00G4ABC    \" as G4ABC"},
             Case{"G4ABC\v", "\"G4ABC\\x0B    \" as G4ABC"},
         }) {
        const StationSocket gateway{target()};
        linkStation(gateway, "GW1");
        logged();
        send(gateway, dataPacket("GW1", c.field, "CQCQCQ"));
        EXPECT_THAT(framesAt(listener), IsEmpty()) << c.shown;
        EXPECT_THAT(logged(), ElementsAre("Refusing " + c.shown +
                                          " (127.0.0.1:" + std::to_string(gateway.localPort()) +
                                          "): block list rule G4ABC (" + blockList + " line 1)"));
    }
}

TEST_F(AccessListsTest, WithAnAllowListOnlyMatchingGatewaysLinkAndTheBlockListWins) {
    // GW9 matches both lists and is refused, GW1 matches only the allow list, and XX1 matches
    // neither.
    startWithLists("GW9\n", "GW*\n");
    const StationSocket allowed{target()};
    const StationSocket other{target()};
    const StationSocket blocked{target()};
    poll(allowed, "GW1");
    poll(other, "XX1");
    poll(blocked, "GW9");
    EXPECT_EQ(next(allowed), REFLECTOR_POLL);
    EXPECT_FALSE(other.tryReceive());
    EXPECT_FALSE(blocked.tryReceive());
    const auto lines = logged();
    // One line per poll, in poll order, so index 1 is XX1. The assertion stops the test before a
    // short vector is indexed.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Refusing " + who("XX1", other.localPort()) + ": not on the allow list");
}

TEST_F(AccessListsTest, AnAllowRuleThatPairsACallsignWithAnAddressAdmitsOnlyThatHost) {
    startWithLists("", "G4ALLOW@127.0.0.2\n");
    const StationSocket elsewhere{target()};
    const StationSocket there{target(), "127.0.0.2"};
    poll(elsewhere, "G4ALLOW");
    poll(there, "G4ALLOW");
    EXPECT_FALSE(elsewhere.tryReceive()) << "the callsign alone proves nothing";
    EXPECT_EQ(next(there), REFLECTOR_POLL);
}

TEST_F(AccessListsTest, AReloadDropsTheStationsNowRefused) {
    startWithLists("");
    const StationSocket alpha{target()};
    const StationSocket bravo{target()};
    const StationSocket charlie{target()};
    linkThree(alpha, bravo, charlie);

    rewriteBlockList("G4ABC gone bad\n");
    for (int second = 0; second < 5; ++second) {
        pass(1000);
    }
    EXPECT_THAT(logged(), IsEmpty()) << "a changed file is read once it stood still for 5 s";
    pass(1000);
    EXPECT_THAT(passUntilLogged("Removing"),
                ElementsAre("Access lists loaded: 1 block rules, 0 allow rules",
                            "Removing " + who("G4ABC", alpha.localPort()) + " blocked"));
    EXPECT_EQ(statusCount(), "002");

    platform::catchProcessSignals();
    dir.write("block.list", "M0XYZ\n");
    ::raise(SIGHUP);
    EXPECT_THAT(passUntilLogged("Removing"),
                ElementsAre("Reopened the log file on SIGHUP",
                            "Access lists loaded: 1 block rules, 0 allow rules",
                            "Removing " + who("M0XYZ", bravo.localPort()) + " blocked"));
    EXPECT_EQ(statusCount(), "001");
}

TEST_F(AccessListsTest, ABadListAtReloadKeepsTheOldOne) {
    startWithLists("G4ABC\n");
    rewriteBlockList("M0XYZ\n999.1.1.1\n");
    pass(1000);
    pass(5000);
    EXPECT_THAT(passUntilLogged("Keeping"),
                ElementsAre("Keeping the access lists in force: " + blockList +
                            ":2: '999.1.1.1' is no IPv4 address or CIDR block"));
    const StationSocket station{target()};
    poll(station, "G4ABC");
    EXPECT_FALSE(station.tryReceive()) << "the old list still holds";
}

TEST_F(AccessListsTest, AListWrittenInPiecesIsReadOnlyOnceItStandsStill) {
    startWithLists("");
    const StationSocket station{target()};
    linkStation(station, "G4ABC");
    logged();
    // Written a piece a second, as a slow copy in place would: never still for 5 s.
    std::string text;
    for (const char* piece : {"M0AAA\n", "M0BBB\n", "M0CCC\n", "M0DDD\n"}) {
        text += piece;
        rewriteBlockList(text);
        pass(1000);
        EXPECT_THAT(logged(), IsEmpty()) << "a file that still changes is not read";
    }
    pass(1000);
    pass(5000);
    EXPECT_THAT(passUntilLogged("Access lists"),
                ElementsAre("Access lists loaded: 4 block rules, 0 allow rules"));
}

TEST_F(AccessListsTest, AReloadThatWouldRemoveMostStationsWaitsUntilTheListsStoodStill) {
    startWithLists("");
    const StationSocket alpha{target()};
    const StationSocket bravo{target()};
    const StationSocket charlie{target()};
    linkThree(alpha, bravo, charlie);
    platform::catchProcessSignals();
    // Two of three linked stations is a majority, so even a reload asked for by SIGHUP is held
    // back.
    dir.write("block.list", "G4ABC\nM0XYZ\n");
    ::raise(SIGHUP);
    EXPECT_THAT(passUntilLogged("The new"),
                ElementsAre("Reopened the log file on SIGHUP",
                            "The new access lists would remove 2 of 3 linked stations: keeping "
                            "the lists in force until they have stood still for 10 s and a "
                            "reading 5 s later agrees"));
    // Read again once they have stood still for 10 s, and a last time 5 s after that.
    pass(10000);
    settle();
    // Stops 1 ms short of the 5 s between the two readings, so that the single millisecond below
    // has to bring the change.
    pass(4999);
    settle();
    EXPECT_EQ(statusCount(), "003") << "nothing removed before the last reading";
    EXPECT_THAT(logged(), IsEmpty()) << "one warning";
    pass(1);
    // Waiting for the last removal collects the load line and both removals in one go.
    EXPECT_THAT(passUntilLogged("Removing " + who("M0XYZ", bravo.localPort())),
                ElementsAre("Access lists loaded: 2 block rules, 0 allow rules",
                            "Removing " + who("G4ABC", alpha.localPort()) + " blocked",
                            "Removing " + who("M0XYZ", bravo.localPort()) + " blocked"));
    EXPECT_EQ(statusCount(), "001");
}

// A writer that stalls mid-line leaves "127.0.0.2/3" where it means "127.0.0.2/32": the half
// list, which would remove every station, stands still for 12 s, yet never takes over: its last
// line has no line feed.
TEST_F(AccessListsTest, AListHalfWrittenByAWriterThatStallsNeverTakesOver) {
    startWithLists("");
    const StationSocket alpha{target()};
    const StationSocket bravo{target()};
    const StationSocket charlie{target()};
    linkThree(alpha, bravo, charlie);
    dir.write("block.list", "G4ABC\n127.0.0.2/3");
    std::vector<std::string> lines;
    for (int second = 0; second < 12; ++second) {
        pass(1000);
        for (std::string& line : settle()) {
            lines.push_back(std::move(line));
        }
    }
    dir.write("block.list", "G4ABC\n127.0.0.2/32 the rest of the line\n");
    for (int second = 0; second < 8; ++second) {
        pass(1000);
        for (std::string& line : settle()) {
            lines.push_back(std::move(line));
        }
    }
    EXPECT_THAT(lines, ElementsAre("Keeping the access lists in force: " + blockList +
                                       ": its last line has no line feed yet, as a file still "
                                       "being written",
                                   "Access lists loaded: 2 block rules, 0 allow rules",
                                   "Removing " + who("G4ABC", alpha.localPort()) + " blocked"));
}

// "127.4.0.100" written in place, stalled for 3 s after "127.4.0.1": the cut line, which names
// the talker, is never taken, and the whole one blocks no one linked.
TEST_F(AccessListsTest, AListCutMidLineBlocksNoOneItDoesNotName) {
    startWithLists("");
    const StationSocket talker{target(), "127.4.0.1"};
    const StationSocket listener{target()};
    linkStation(talker, "G4TLK");
    linkStation(listener, "G4LST");
    logged();
    rewriteBlockList("127.4.0.1");
    std::size_t heard = 0;
    for (int tenth = 0; tenth < 120; ++tenth) {
        if (tenth == 30) {
            rewriteBlockList("127.4.0.100\n");
        }
        send(talker, dataPacket("G4TLK", "G4TLK", "CQCQCQ"));
        pass(100);
        heard += framesAt(listener).size();
        if (tenth % 40 == 0) {
            poll(talker, "G4TLK");
            poll(listener, "G4LST");
            talker.drain();
        }
    }
    EXPECT_EQ(heard, 120u) << "not one frame of the talker lost";
    // The whole list is read on a thread of its own: its reading may land after the last pass.
    const std::vector<std::string> lines = passUntilLogged("Access lists loaded");
    EXPECT_THAT(lines, ::testing::Contains("Access lists loaded: 1 block rules, 0 allow rules"));
    EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("Removing"))));
}

// At a reload the old lists stay in force, but at start-up there are none to fall back on, so
// startUp() must return false.
TEST_F(AccessListsTest, AMalformedListAtStartUpIsAStartUpFailure) {
    const std::string list = dir.write("block.list", "G4ABC\nbad$rule\n");
    TestConfig config;
    config.logDirectory = dir.path();
    config.port = port;
    config.network = "[Access]\nBlockList=" + list;
    Reflector failing(dir.write("bad.ini", config.text()));
    // Has to be in place before startUp(), which writes the error to stderr.
    StreamCapture capturedErr(stderr);
    EXPECT_FALSE(failing.startUp());
    const std::string why =
        list + ":2: 'bad$rule' is no callsign pattern, IP address or CIDR block";
    EXPECT_EQ(capturedErr.take(), "Tarnwell: cannot load the access lists: " + why + "\n");
    // The same reason must reach the log as well, so the log has to be open before the lists are
    // loaded.
    EXPECT_THAT(logged(), ElementsAre("Cannot load the access lists: " + why));
}

}  // namespace
