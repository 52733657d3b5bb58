/*
 * Runs a whole reflector against local UDP sockets and judges it from outside: by its answers to
 * polls, the frames a listener gets, the station count in its status and its log. The loop's clock
 * moves only by what a test passes, so time limits can be met to the millisecond. Reading the log
 * empties it, so a test that expects an exact list of lines first takes away those of its
 * preparations. Access lists are read beside the loop, so the reload tests also have to let some
 * real time go by.
 */
#include <gmock/gmock.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "network/packets.h"
#include "network/protocol.h"
#include "platform/process_signals.h"
#include "policy/link_churn.h"
#include "policy/refusal_log.h"
#include "tests/helpers/stream_capture.h"
#include "tests/helpers/test_config.h"
#include "tests/reflector/reflector_fixture.h"

namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// A poll that is accepted gets exactly this back and a refused one gets nothing, which makes it
// the test for being linked.
const std::vector<uint8_t> REFLECTOR_POLL = bytes("YSFPREFLECTOR ");

// The access lists and the abuse limits, with the defaults in force unless a test sets a key.
class AccessControlTest : public ReflectorFixture {
  protected:
    // Done in the constructor, so that it holds before a test starts its reflector.
    AccessControlTest() { limitSettings = ""; }

    // Starts with the block list `blocked` (and the allow list `allowed`, when given).
    void startWithLists(const std::string& blocked, const std::string& allowed = "",
                        const std::string& settings = "") {
        blockList = dir.write("block.list", blocked);
        std::string access = "\n[Access]\nBlockList=" + blockList + "\n";
        // Without an allow list the key is left out altogether: once there is such a list, only
        // the gateways it matches may link.
        if (!allowed.empty()) {
            access += "AllowList=" + dir.write("allow.list", allowed) + "\n";
        }
        // The caller's settings go in front, because keys written after the [Access] heading would
        // belong to that section.
        startReflector(settings + access);
    }

    // Links a station with two polls, as a gateway does in its first 5 s, and drains it.
    void linkStation(const StationSocket& station, const std::string& callsign) {
        poll(station, callsign);
        poll(station, callsign);
        // Answers left in the socket would be taken for the outcome of a later step.
        station.drain();
    }

    // Links three stations, by default as G4ABC, M0XYZ and 2E0QQQ, and drains the log.
    void linkThree(const StationSocket& alpha, const StationSocket& bravo,
                   const StationSocket& charlie, const char* alphaCallsign = "G4ABC",
                   const char* bravoCallsign = "M0XYZ", const char* charlieCallsign = "2E0QQQ") {
        linkStation(alpha, alphaCallsign);
        linkStation(bravo, bravoCallsign);
        linkStation(charlie, charlieCallsign);
        // Takes away the lines about the linking, so that the next look at the log starts empty.
        logged();
    }

    // Passes of 0 ms for a while, so that a reading of the lists that a pass asked for is done
    // and taken before the loop's clock moves on; the messages logged meanwhile.
    std::vector<std::string> settle() {
        std::vector<std::string> lines;
        // 200 rounds with a sleep of at least 1 ms each give the reading 0.2 s of real time or
        // more, while the loop's clock stands still.
        for (int wait = 0; wait < 200; ++wait) {
            pass(0);
            for (std::string& line : logged()) {
                lines.push_back(std::move(line));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return lines;
    }

    // Links GW1, GW2 and LISTEN; GW1 talks as G4ABC for 2.5 s, 10 frames a second, so that a
    // TalkTimeout of 2 s cuts it off.
    void talkUntilCutOff(const StationSocket& talker, const StationSocket& other,
                         const StationSocket& listener) {
        linkStation(talker, "GW1");
        linkStation(other, "GW2");
        linkStation(listener, "LISTEN");
        // The frames go out at 0 to 2400 ms. The one at 2000 ms is still within the time-out, the
        // one at 2100 ms is cut, and the three after it are refused, each starting the block
        // again. The helper thus returns 100 ms after the last refused frame, and callers count
        // their waits from there.
        for (int frame = 0; frame < 25; ++frame) {
            send(talker, dataPacket("GW1", "G4ABC", "CQCQCQ"));
            pass(100);
        }
        framesAt(listener);
        // A failed assertion here leaves only this helper; the test that called it goes on.
        ASSERT_THAT(logged(), ::testing::Contains(::testing::StartsWith("Cutting off ")));
    }

    // A new block list with a later modification time than the old one.
    void rewriteBlockList(const std::string& text) {
        // Two writes in quick succession could carry the same time and look like no change.
        // Setting it to a second after the old one makes each rewrite visibly newer, also when
        // several follow each other.
        const auto before = std::filesystem::last_write_time(blockList);
        dir.write("block.list", text);
        std::filesystem::last_write_time(blockList, before + std::chrono::seconds(1));
    }

    // The path of the block list, set by startWithLists; the log lines quote it in front of the
    // line number.
    std::string blockList;
};

TEST_F(AccessControlTest, ABlockedGatewayIsNeitherAnsweredNorLinkedAndLoggedOnce) {
    startWithLists("G4*  kerchunking all day\n");
    const StationSocket station{target()};
    poll(station, "G4ABC");
    // The second poll is refused like the first but adds no line to the log.
    poll(station, "G4ABC");
    EXPECT_FALSE(station.tryReceive());
    EXPECT_EQ(statusCount(), "000");
    EXPECT_THAT(logged(), ElementsAre("Refusing " + who("G4ABC", station.localPort()) +
                                      ": block list rule G4* (" + blockList +
                                      " line 1): kerchunking all day"));
}

TEST_F(AccessControlTest, ABlockedAddressIsRefusedWhateverTheCallsign) {
    // The block spans the whole loopback network, and so the address of the socket below.
    startWithLists("127.0.0.0/8\n");
    const StationSocket station{target()};
    poll(station, "G4ABC");
    EXPECT_FALSE(station.tryReceive());
    EXPECT_EQ(statusCount(), "000");
}

TEST_F(AccessControlTest, ABlockedRadioUserIsNotHeardThroughASharedGateway) {
    startWithLists("M0BAD jamming\n");
    const StationSocket gateway{target()};
    const StationSocket listener{target()};
    linkStation(gateway, "GW1");
    linkStation(listener, "LISTEN");
    logged();
    // The gateway itself is on no list and stays linked; the rule is applied to the radio callsign
    // inside the frame.
    send(gateway, dataPacket("GW1", "M0BAD", "CQCQCQ"));
    EXPECT_FALSE(listener.tryReceive());
    EXPECT_THAT(
        logged(),
        ElementsAre("Refusing M0BAD      (127.0.0.1:" + std::to_string(gateway.localPort()) +
                    "): block list rule M0BAD (" + blockList + " line 1): jamming"));
    // A transmission that had been opened would now end for lack of frames and leave a watchdog
    // line in the log.
    pass(2000);
    EXPECT_THAT(logged(), IsEmpty()) << "no transmission was opened";
    // Another user of the same gateway is heard, so the refusal did not stick to the gateway.
    send(gateway, dataPacket("GW1", "G4OK", "CQCQCQ"));
    EXPECT_TRUE(next(listener));
}

TEST_F(AccessControlTest, NoVariantOfABlockedRadioCallsignGetsThroughAndTheLogShowsTheField) {
    startWithLists("G4ABC\n");
    const StationSocket listener{target()};
    linkStation(listener, "LISTEN");
    struct Case {
        std::string field;
        std::string shown;
    };
    // The fields are padded to ten characters in the packet, which is why the log shows spaces
    // after them. The case with a leading zero needs its explicit length, or the string would be
    // empty.
    for (const Case& c : {
             Case{"G4ABC/P", "\"G4ABC/P   \" as G4ABC"},
             Case{"g4abc-7", "\"g4abc-7   \" as G4ABC"},
             Case{std::string("\0G4ABC", 6), "\"\\x00G4ABC    \" as G4ABC"},
             Case{"G4ABC\v", "\"G4ABC\\x0B    \" as G4ABC"},
         }) {
        // Each case has a gateway of its own because a refusal is logged once per source: with a
        // shared socket the later cases might log nothing.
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

TEST_F(AccessControlTest, WithAnAllowListOnlyMatchingGatewaysLinkAndTheBlockListWins) {
    // GW9 fits both lists, which makes it the case where they disagree.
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
    // The lines follow the order of the polls: GW1 is added, XX1 fails the allow list, GW9 meets
    // the block list.
    const auto lines = logged();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Refusing " + who("XX1", other.localPort()) + ": not on the allow list");
}

TEST_F(AccessControlTest, AnAllowRuleThatPairsACallsignWithAnAddressAdmitsOnlyThatHost) {
    startWithLists("", "G4ALLOW@127.0.0.2\n");
    const StationSocket elsewhere{target()};
    // Sends from another loopback address, so the two polls carry the same callsign and differ
    // only in where they come from.
    const StationSocket there{target(), "127.0.0.2"};
    poll(elsewhere, "G4ALLOW");
    poll(there, "G4ALLOW");
    EXPECT_FALSE(elsewhere.tryReceive()) << "the callsign alone proves nothing";
    EXPECT_EQ(next(there), REFLECTOR_POLL);
}

TEST_F(AccessControlTest, AReloadDropsTheStationsNowRefused) {
    startWithLists("");
    const StationSocket alpha{target()};
    const StationSocket bravo{target()};
    const StationSocket charlie{target()};
    linkThree(alpha, bravo, charlie);

    rewriteBlockList("G4ABC gone bad\n");
    // The first pass notices the new file time and the next two make up the 2 s of standing still,
    // so the reading is asked for in the third. Its result arrives a little later in real time,
    // hence passUntilLogged.
    pass(1000);
    pass(1000);
    EXPECT_THAT(logged(), IsEmpty()) << "a changed file is read once it stood still for 2 s";
    pass(1000);
    EXPECT_THAT(passUntilLogged("Removing"),
                ElementsAre("Access lists loaded: 1 block rules, 0 allow rules",
                            "Removing " + who("G4ABC", alpha.localPort()) + " blocked"));
    EXPECT_EQ(statusCount(), "002");

    // Has to come before the signal is raised, since the default action of SIGHUP ends the
    // process.
    platform::catchProcessSignals();
    dir.write("block.list", "M0XYZ\n");
    ::raise(SIGHUP);
    // A reload by signal does not wait for the file to stand still, so the list is read right
    // after it was written. Removing one of the two linked stations goes through at once, unlike
    // the two of three in a later test.
    EXPECT_THAT(passUntilLogged("Removing"),
                ElementsAre("Reopened the log file on SIGHUP",
                            "Access lists loaded: 1 block rules, 0 allow rules",
                            "Removing " + who("M0XYZ", bravo.localPort()) + " blocked"));
    EXPECT_EQ(statusCount(), "001");
}

TEST_F(AccessControlTest, ABadListAtReloadKeepsTheOldOne) {
    startWithLists("G4ABC\n");
    // The first line is a valid rule and the second is not. A list is taken over whole or not at
    // all, so the good rule does not come into force either.
    rewriteBlockList("M0XYZ\n999.1.1.1\n");
    pass(1000);
    pass(2000);
    EXPECT_THAT(passUntilLogged("Keeping"),
                ElementsAre("Keeping the access lists in force: " + blockList +
                            ":2: '999.1.1.1' is no IPv4 address or CIDR block"));
    const StationSocket station{target()};
    poll(station, "G4ABC");
    EXPECT_FALSE(station.tryReceive()) << "the old list still holds";
}

TEST_F(AccessControlTest, AListWrittenInPiecesIsReadOnlyOnceItStandsStill) {
    startWithLists("");
    const StationSocket station{target()};
    linkStation(station, "G4ABC");
    logged();
    // Written a piece a second, as a slow copy in place would: never still for 2 s.
    std::string text;
    // Each piece gives the file a later time, so the 2 s start again. After the last one, the pass
    // in the loop notices the change and the two below let it stand still, which leads to a single
    // reading with all four rules.
    for (const char* piece : {"M0AAA\n", "M0BBB\n", "M0CCC\n", "M0DDD\n"}) {
        text += piece;
        rewriteBlockList(text);
        pass(1000);
        EXPECT_THAT(logged(), IsEmpty()) << "a file that still changes is not read";
    }
    pass(1000);
    pass(1000);
    EXPECT_THAT(passUntilLogged("Access lists"),
                ElementsAre("Access lists loaded: 4 block rules, 0 allow rules"));
}

TEST_F(AccessControlTest, AReloadThatWouldRemoveMostStationsWaitsUntilTheListsStoodStill) {
    startWithLists("");
    const StationSocket alpha{target()};
    const StationSocket bravo{target()};
    const StationSocket charlie{target()};
    linkThree(alpha, bravo, charlie);
    platform::catchProcessSignals();
    // The signal skips the 2 s of standing still, but not the check on how many stations would go:
    // here two of three.
    dir.write("block.list", "G4ABC\nM0XYZ\n");
    ::raise(SIGHUP);
    EXPECT_THAT(passUntilLogged("The new"),
                ElementsAre("Reopened the log file on SIGHUP",
                            "The new access lists would remove 2 of 3 linked stations: keeping "
                            "the lists in force until they have stood still for 10 s and a "
                            "reading 5 s later agrees"));
    // Read again once they have stood still for 10 s, and a last time 5 s after that.
    pass(10000);
    // The reading has to be finished while the clock stands at 10 s, because the last one is due 5
    // s after it. If its result came in during a later pass, that moment would shift and the 4999
    // ms below would prove nothing.
    settle();
    pass(4999);
    settle();
    EXPECT_EQ(statusCount(), "003") << "nothing removed before the last reading";
    EXPECT_THAT(logged(), IsEmpty()) << "one warning";
    // The millisecond that completes the 5 s. The last reading agrees with the one before, so the
    // lists take over and both stations go, in the order in which they linked.
    pass(1);
    EXPECT_THAT(passUntilLogged("Removing " + who("M0XYZ", bravo.localPort())),
                ElementsAre("Access lists loaded: 2 block rules, 0 allow rules",
                            "Removing " + who("G4ABC", alpha.localPort()) + " blocked",
                            "Removing " + who("M0XYZ", bravo.localPort()) + " blocked"));
    EXPECT_EQ(statusCount(), "001");
}

// A writer that stalls mid-line leaves "127.0.0.2/3" where it means "127.0.0.2/32": the half
// list, which would remove every station, stands still for 12 s, yet never takes over.
TEST_F(AccessControlTest, AListHalfWrittenByAWriterThatStallsNeverTakesOver) {
    startWithLists("");
    const StationSocket alpha{target()};
    const StationSocket bravo{target()};
    const StationSocket charlie{target()};
    linkThree(alpha, bravo, charlie);
    dir.write("block.list", "G4ABC\n127.0.0.2/3");
    std::vector<std::string> lines;
    // The warning comes once the file has stood still for 2 s. The 12 s also leave room for the
    // reading after 10 s, but not for the one 5 s later that would have to agree. Settling in each
    // second makes sure that a reading is taken in the second it was asked for.
    for (int second = 0; second < 12; ++second) {
        pass(1000);
        for (std::string& line : settle()) {
            lines.push_back(std::move(line));
        }
    }
    // No file time is set by hand here: settling twelve times took more than 2 s of real time, so
    // this write is later by itself. The full list removes one station of three, so it needs only
    // the usual 2 s of standing still.
    dir.write("block.list", "G4ABC\n127.0.0.2/32 the rest of the line\n");
    for (int second = 0; second < 6; ++second) {
        pass(1000);
        for (std::string& line : settle()) {
            lines.push_back(std::move(line));
        }
    }
    // This is everything logged in 18 s: one warning, then the finished list, with no removal in
    // between.
    EXPECT_THAT(lines, ElementsAre("The new access lists would remove 3 of 3 linked stations: "
                                   "keeping the lists in force until they have stood still for "
                                   "10 s and a reading 5 s later agrees",
                                   "Access lists loaded: 2 block rules, 0 allow rules",
                                   "Removing " + who("G4ABC", alpha.localPort()) + " blocked"));
}

TEST_F(AccessControlTest, AMalformedListAtStartUpIsAStartUpFailure) {
    const std::string list = dir.write("block.list", "G4ABC\nbad$rule\n");
    // The configuration is put together here, without startReflector, so that the test can call
    // startUp itself and look at what it returns.
    TestConfig config;
    config.logDirectory = dir.path();
    config.port = port;
    config.network = "[Access]\nBlockList=" + list;
    Reflector failing(dir.write("bad.ini", config.text()));
    // Begins before startUp, because that is where the message is written to stderr; the same text
    // also goes to the log, without the program's name in front.
    StreamCapture capturedErr(stderr);
    EXPECT_FALSE(failing.startUp());
    const std::string why =
        list + ":2: 'bad$rule' is no callsign pattern, IP address or CIDR block";
    EXPECT_EQ(capturedErr.take(), "Tarnwell: cannot load the access lists: " + why + "\n");
    EXPECT_THAT(logged(), ElementsAre("Cannot load the access lists: " + why));
}

TEST_F(AccessControlTest, ATransmissionLongerThanTheTimeOutIsCutUntilItsGatewayFallsSilent) {
    startReflector("TalkTimeout=10\nBlockTime=3");
    const StationSocket talker{target()};
    const StationSocket listener{target()};
    linkStation(talker, "GW1");
    linkStation(listener, "LISTEN");
    logged();
    // Frames every 100 ms; the 101st comes 10.1 s after the first.
    std::size_t relayed = 0;
    // Counted from 0, the frames up to number 100 cover exactly 10.0 s and are relayed, which
    // makes 101. Number 101, at 10.1 s, is the first over the time-out, and the 29 after it are
    // refused as well.
    for (int frame = 0; frame < 131; ++frame) {
        talker.send(dataPacket("GW1", "G4ABC", "CQCQCQ"));
        awaitArrival();
        pass(100);
        relayed += framesAt(listener).size();
        // A poll every 4 s, 40 frames of 100 ms, keeps both stations linked through the 13 s of
        // the test.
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
    // The refused frame above started the block again, so the full 3 s are needed once more;
    // counted from the frame before it, the block would have ended after 100 ms.
    pass(3000);
    send(talker, dataPacket("GW1", "G4ABC", "CQCQCQ"));
    EXPECT_EQ(framesAt(listener, 1).size(), 1u) << "silent for the block time: heard again";
}

// A talker cut off by the time-out stays cut off for the block time, whatever happens to its
// station record: the block holds its source (address and port) and its radio callsign.
TEST_F(AccessControlTest, ATalkBlockOutlivesARelinkAndFollowsTheRadioCallsign) {
    struct Case {
        const char* name;
        bool relink;        // unlink and poll again before the next frame
        bool newPort;       // the next frame comes from another port of the same address
        const char* radio;  // the radio callsign of the next frame
        bool heard;
    };
    // Either half of the block is enough to hold a frame back. Only the last case changes both the
    // port and the radio callsign, and only there is the frame heard.
    const Case cases[] = {
        {"the same source", false, false, "G4ABC", false},
        {"a re-link of the same source", true, false, "G4ABC", false},
        {"a re-link with another callsign", true, false, "M0XYZ", false},
        {"a new port, the same callsign", false, true, "G4ABC", false},
        {"a new port, another callsign", false, true, "M0XYZ", true},
    };
    for (const Case& c : cases) {
        // Gives each case a fresh reflector within one test. The framework has already called
        // SetUp, so this TearDown belongs to that call, and the framework's own TearDown at the
        // end belongs to the last SetUp here.
        TearDown();
        SetUp();
        startReflector("TalkTimeout=2\nBlockTime=30");
        const StationSocket talker{target()};
        // Already linked as GW2 while the talker is being cut off, so a frame from it is not
        // turned away for being new.
        const StationSocket otherPort{target()};
        const StationSocket listener{target()};
        talkUntilCutOff(talker, otherPort, listener);
        // One second into a block of 30 s, so the block cannot have run out in any of the cases.
        pass(1000);
        if (c.relink) {
            unlink(talker);
            linkStation(talker, "GW1");
        }
        const StationSocket& next = c.newPort ? otherPort : talker;
        // The gateway callsign in the frame fits the socket it leaves from; only the radio
        // callsign and the port are under test.
        send(next, dataPacket(c.newPort ? "GW2" : "GW1", c.radio, "CQCQCQ"));
        EXPECT_EQ(framesAt(listener, c.heard ? 1 : 0).size(), c.heard ? 1u : 0u) << c.name;
    }
}

TEST_F(AccessControlTest, TheCutCallsignIsHeldBackThroughAnotherGatewayUntilTheBlockEnds) {
    startReflector("TalkTimeout=2\nBlockTime=3");
    const StationSocket talker{target()};
    const StationSocket otherGateway{target()};
    const StationSocket listener{target()};
    talkUntilCutOff(talker, otherGateway, listener);
    // Together with the 100 ms after the talker's last frame this makes 2.1 s, less than the 3 s
    // of the block.
    pass(2000);
    send(otherGateway, dataPacket("GW2", "G4ABC", "CQCQCQ"));
    EXPECT_THAT(framesAt(listener), IsEmpty()) << "within the block, which starts again";
    // Had the frame through GW2 not started the block again, it would have ended 0.9 s after that
    // frame. The wait is therefore the whole 3 s.
    pass(3000);
    send(otherGateway, dataPacket("GW2", "G4ABC", "CQCQCQ"));
    EXPECT_EQ(framesAt(listener, 1).size(), 1u) << "silent for the block time: heard again";
}

TEST_F(AccessControlTest, WithOneTalkerOtherGatewaysWaitForTheEndOfTheTransmission) {
    startReflector("SingleTalker=1");
    const StationSocket alpha{target()};
    const StationSocket bravo{target()};
    const StationSocket listener{target()};
    linkThree(alpha, bravo, listener, "GW1", "GW2", "LISTEN");
    send(alpha, dataPacket("GW1", "G4ABC", "CQCQCQ"));
    send(alpha, dataPacket("GW1", "G4ABC", "CQCQCQ"));
    // Dropped and not kept for later: it does not turn up once the floor is free.
    send(bravo, dataPacket("GW2", "M0XYZ", "CQCQCQ"));
    EXPECT_EQ(framesAt(listener, 2).size(), 2u) << "only the talker is heard";
    // The end frame is relayed too and frees the floor at once, with no silence needed. The two
    // frames expected below are this one and the first from GW2.
    send(alpha, dataPacket("GW1", "G4ABC", "CQCQCQ", ysf::END_OF_TRANSMISSION_BIT));
    send(bravo, dataPacket("GW2", "M0XYZ", "CQCQCQ"));
    EXPECT_EQ(framesAt(listener, 2).size(), 2u);
}

TEST_F(AccessControlTest, AHolderSilentFor300MsLosesTheFloorAndTheLogTellsEachTransmission) {
    startReflector("SingleTalker=1");
    const StationSocket alpha{target()};
    const StationSocket bravo{target()};
    const StationSocket listener{target()};
    linkThree(alpha, bravo, listener, "GW1", "GW2", "LISTEN");
    send(alpha, dataPacket("GW1", "G4ABC", "CQCQCQ"));
    // GW1 sends no end frame, so only its silence can free the floor, and 400 ms is more than the
    // 300 ms it takes.
    pass(400);
    for (int frame = 0; frame < 20; ++frame) {
        send(bravo, dataPacket("GW2", "M0XYZ", "CQCQCQ"));
        pass(100);
    }
    // The one frame of GW1 and the twenty of GW2; with the floor still held, the first of those
    // twenty would be missing.
    EXPECT_EQ(framesAt(listener, 21).size(), 21u) << "every frame of the real talker was heard";
    // The lost transmission is closed in the log before the next one is opened, so the lines of
    // two talkers do not mix.
    EXPECT_THAT(logged(), ElementsAre("Received data from G4ABC      to CQCQCQ     at GW1       ",
                                      "Network watchdog has expired",
                                      "Received data from M0XYZ      to CQCQCQ     at GW2       "));
}

TEST_F(AccessControlTest, AStationGrabbingTheFloorBrieflyOverAndOverIsHeldBackForTheBlockTime) {
    startReflector("SingleTalker=1\nShortTakesPerMinute=3\nBlockTime=20");
    const StationSocket alpha{target()};
    const StationSocket listener{target()};
    linkStation(alpha, "GW1");
    linkStation(listener, "LISTEN");
    // A take is a frame and its end frame with no time in between, so it lasts less than a second.
    // The first three are relayed, six frames in all, and use up the three allowed in a minute;
    // the fourth finds the station held back.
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

TEST_F(AccessControlTest, AHostThatLinksAndUnlinksOverAndOverLinksNothingNewForTheBlockTime) {
    startReflector("BlockTime=20");
    const StationSocket steady{target()};
    linkStation(steady, "STEADY");
    // Exceeding the limit takes one more than its value. The links last no time at all, and a
    // second for each round keeps them within one minute.
    for (uint32_t churn = 0; churn < LinkChurn::MAX_UNLINKS_PER_MINUTE + 1; ++churn) {
        const StationSocket station{target()};
        poll(station, "JUNK");
        unlink(station);
        pass(1000);
    }
    EXPECT_THAT(logged(), ::testing::Contains("Refusing new stations from 127.0.0.1 for 20 s: its "
                                              "stations linked and unlinked more than 20 times "
                                              "in a minute"));
    // A new socket has a new port, so each of these is a station not seen before, and the count of
    // 3 in the closing message comes from them.
    for (int refused = 0; refused < 3; ++refused) {
        const StationSocket station{target()};
        poll(station, "JUNK");
        EXPECT_FALSE(station.tryReceive()) << "neither answered nor linked";
    }
    EXPECT_THAT(logged(), IsEmpty()) << "a refusal is not logged per source";
    poll(steady, "STEADY");
    EXPECT_EQ(next(steady), REFLECTOR_POLL) << "a station linked before stays linked";
    // The whole BlockTime, after which the same address may link again.
    pass(20000);
    const StationSocket later{target()};
    poll(later, "LATER");
    EXPECT_EQ(next(later), REFLECTOR_POLL);
    EXPECT_THAT(logged(), ::testing::Contains("New stations from 127.0.0.1 may link again; 3 were "
                                              "refused meanwhile"));

    // Stations linked for longer than 10 s that unlink, as gateways that restart do, are no
    // churn.
    std::vector<std::unique_ptr<StationSocket>> gateways;
    // Five more than the limit, so that their number alone would start a block.
    for (uint32_t i = 0; i < LinkChurn::MAX_UNLINKS_PER_MINUTE + 5; ++i) {
        gateways.push_back(std::make_unique<StationSocket>(target()));
        poll(*gateways.back(), "GW");
    }
    // Ages all the links before the first of them is cut; otherwise the unlinks would count as
    // churn and FRESH would get no answer.
    pass(LinkChurn::SHORT_LINK_MS);
    for (const auto& gateway : gateways) {
        unlink(*gateway);
    }
    const StationSocket fresh{target()};
    poll(fresh, "FRESH");
    EXPECT_EQ(next(fresh), REFLECTOR_POLL);
}

TEST_F(AccessControlTest, ASourceOverItsPacketRateIsCutToItsBurstAndLoggedOnce) {
    startReflector("MaxPacketRate=5");
    const StationSocket flooder{target()};
    for (int i = 0; i < 30; ++i) {
        poll(flooder, "G4ABC");
    }
    // At a rate of 5 a source may save up 10. The polls come without any time between them, so the
    // other 20 are dropped.
    EXPECT_EQ(receiveCount(flooder, 10), 10u) << "a burst of twice the rate";
    const auto lines = logged();
    // The first line tells of the linking, the second of the first drop. The drops after it add no
    // line here, which is why the count says 1.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Dropping datagrams from 127.0.0.1:" + std::to_string(flooder.localPort()) +
                            " over its rate limit (1 dropped in the last 60 s)");
    pass(1000);
    for (int i = 0; i < 10; ++i) {
        poll(flooder, "G4ABC");
    }
    EXPECT_EQ(receiveCount(flooder, 5), 5u) << "five more a second";
}

TEST_F(AccessControlTest, AFloodingStationIsCutToItsRateWhileARealTalkerLosesNothing) {
    startReflector();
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
        // Moves the clock by 1 ms for each frame of the flood, so the thousand rounds make up the
        // second in which the allowance refills.
        pass(1);
        // Empties the listener in every round, because a full socket buffer would lose frames that
        // the reflector did relay.
        while (const auto frame = listener.tryReceive()) {
            // Answers to polls have another length and are skipped. A gateway field that begins
            // with G is the talker's, any other the flooder's.
            if (frame->size() == ysf::DATA_LENGTH) {
                (frame->at(ysf::GATEWAY_OFFSET) == 'G' ? talkerFrames : flooderFrames) += 1;
            }
        }
    }
    EXPECT_EQ(talkerFrames, 10u);
    // An upper bound and no exact count, because the two polls that linked the flooder were
    // charged to the same burst.
    EXPECT_LE(flooderFrames, 100u + 50u) << "the burst and one second at 50 a second";
}

TEST_F(AccessControlTest, StatusRepliesAreLimitedPerSourceAndInAll) {
    startReflector("MaxStatusRate=2\nMaxStatusTotal=3");
    const StationSocket first{target()};
    const StationSocket second{target()};
    for (int i = 0; i < 5; ++i) {
        send(first, bytes("YSFS"));
    }
    // Two of the five requests are answered, the source's own limit, which leaves one reply for
    // all other sources in this second.
    EXPECT_EQ(receiveCount(first, 2), 2u);
    for (int i = 0; i < 5; ++i) {
        send(second, bytes("YSFS"));
    }
    EXPECT_EQ(receiveCount(second, 1), 1u) << "three replies a second in all";
    // A second refills the total as well, so the source that was held to one reply is answered
    // again.
    pass(1000);
    send(second, bytes("YSFS"));
    EXPECT_EQ(receiveCount(second, 1), 1u);
}

TEST_F(AccessControlTest, TheTableStopsAtItsCaps) {
    startReflector("MaxStations=3\nMaxStationsPerAddress=2");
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

TEST_F(AccessControlTest, ANewStationTakesThePlaceOfASilentOneThatNeverTalked) {
    // With 0 there is no cap per address, so the three stations that fill the table may all sit at
    // 127.0.0.1.
    startReflector("MaxStations=3\nMaxStationsPerAddress=0");
    const StationSocket talker{target()};
    const StationSocket silent{target()};
    const StationSocket polling{target()};
    const StationSocket newcomer{target()};
    const StationSocket another{target()};
    poll(talker, "TALKER");
    poll(silent, "SILENT");
    poll(polling, "POLLING");
    // One frame is enough to count as having talked, and its end bit leaves no transmission open
    // behind it.
    send(talker, dataPacket("TALKER", "G4ABC", "CQCQCQ", ysf::END_OF_TRANSMISSION_BIT));
    // After 15 s TALKER and SILENT have been quiet equally long. They differ only in the frame
    // sent above, while POLLING has just been heard.
    for (int period = 0; period < 3; ++period) {
        pass(5000);
        poll(polling, "POLLING");
    }
    logged();
    poll(newcomer, "NEWCOMER");
    EXPECT_EQ(next(newcomer), REFLECTOR_POLL) << "linked at its first poll";
    // The place is freed before it is given away, so the table does not go over its cap even for a
    // moment.
    EXPECT_THAT(logged(), ElementsAre("Removing " + who("SILENT", silent.localPort()) + " evicted",
                                      "Adding " + who("NEWCOMER", newcomer.localPort())));
    poll(another, "ANOTHER");
    EXPECT_FALSE(another.tryReceive())
        << "the one that talked and the one polling every 5 s keep their places";
    EXPECT_EQ(statusCount(), "003");
}

TEST_F(AccessControlTest, RefusalsFromManySourcesAreSummedUpOnceAMinute) {
    startReflector("MaxStations=1\nMaxStationsPerAddress=0");
    const StationSocket linked{target()};
    poll(linked, "LINKED");
    logged();
    // Twenty sources more than are logged in full. The clock does not move meanwhile, so LINKED
    // never counts as silent and its place is not given away.
    for (uint32_t source = 0; source < RefusalLog::FULL_PER_MINUTE + 20; ++source) {
        const StationSocket station{target()};
        poll(station, "SPOOF");
        // The first source polls twice. It still has one line in the log, and its second poll is
        // not part of the 20 in the summary.
        if (source == 0) {
            poll(station, "SPOOF");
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

// A spoofed poll names a host where nothing listens: its answers of "port unreachable" remove
// it once three of them have come at least a second apart, whether frames or the periodic
// polls caused them (the answer to its own poll is the first). An answer is read in the pass
// after the one that caused it.
TEST_F(AccessControlTest, ASpoofedPollForAClosedPortIsRemovedAsUnreachable) {
    struct Case {
        const char* name;
        bool talk;
        uint32_t stepMs;
        int steps;
        int removedAfterStep;
    };
    // At 500 ms a step the answers come closer together than a second, so not every one of them
    // counts and the removal takes six steps. At 5 s a step each is far enough from the one
    // before, and three steps are enough.
    const Case cases[] = {{"frames", true, 500, 10, 6}, {"periodic polls", false, 5000, 5, 3}};
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        startReflector();
        const StationSocket talker{target()};
        const StationSocket listener{target()};
        poll(talker, "GW1");
        poll(listener, "LISTEN");
        // Held by pointer so that it can be closed in the middle of the test, which is what makes
        // its port unreachable. The port number is noted before that, for the log line.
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
            // Value tells whether the matcher fits without failing the test. As each step empties
            // the log, the removal has to show up in exactly the expected step, neither earlier
            // nor again later.
            const bool removed = ::testing::Value(logged(), ::testing::Contains(removal));
            EXPECT_EQ(removed, step == c.removedAfterStep) << c.name << ", step " << step;
        }
        EXPECT_EQ(statusCount(), "002") << c.name;
        if (c.talk) {
            const auto steps = static_cast<std::size_t>(c.steps);
            // The errors from the closed port must not cost the listener a frame: it gets one for
            // each step, before and after the removal.
            EXPECT_EQ(framesAt(listener, steps).size(), steps) << "no frame lost";
        }
    }
}

// Down for 0.8 s while a station talks, it misses 8 frames and answers each "unreachable".
TEST_F(AccessControlTest, AGatewayRestartingWithinASecondStaysLinked) {
    startReflector();
    const StationSocket talker{target()};
    poll(talker, "GW1");
    // A port chosen in advance can be bound again after the restart, so the gateway comes back as
    // the same source.
    auto gateway = std::make_unique<StationSocket>(target(), "127.0.0.1", freeUdpPort());
    const uint16_t gatewayPort = gateway->localPort();
    poll(*gateway, "GW2");
    gateway->drain();
    gateway.reset();
    // The eight answers all fall within 0.8 s. Three that lie at least a second apart cannot be
    // found among them, so the station stays.
    for (int missed = 0; missed < 8; ++missed) {
        talker.send(dataPacket("GW1", "G4ABC", "CQCQCQ"));
        awaitArrival();
        pass(100);
    }
    gateway = std::make_unique<StationSocket>(target(), "127.0.0.1", gatewayPort);
    // Between closing and opening another process could have taken the port; the test then ends
    // here and not with a puzzling count of frames.
    ASSERT_TRUE(gateway->isOpen());
    for (int frame = 0; frame < 20; ++frame) {
        talker.send(dataPacket("GW1", "G4ABC", "CQCQCQ"));
        awaitArrival();
        pass(100);
    }
    // The gateway has not polled since its restart, so all twenty frames reach it on the strength
    // of its old link.
    EXPECT_EQ(framesAt(*gateway, 20).size(), 20u);
    EXPECT_THAT(logged(), ::testing::Not(::testing::Contains(::testing::HasSubstr("unreachable"))));
}

}  // namespace
