/*
 * Runs the reflector pass by pass on a clock the tests move, and compares what it sends, logs and
 * would sleep with exact values. A usual test calls startReflector(), opens StationSockets, links
 * them with poll(), moves time with pass() or advance(), then looks at next(), logged() or
 * msToNextDeadline(). Datagrams and log lines wait until they are taken, so drain() and logged()
 * are also called with their results dropped, to clear what the set-up left. What the reflector
 * reads at its start, such as port, counter or a file in dir, is set before startReflector().
 */
#include <gmock/gmock.h>

#include <filesystem>

#include "network/protocol.h"
#include "support/log.h"
#include "tests/helpers/stream_capture.h"
#include "tests/helpers/test_config.h"
#include "tests/reflector/reflector_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Four bytes of tag and a name of ten: REFLECTOR has nine letters, so the space at the end is
// padding and belongs to the comparison.
const std::vector<uint8_t> REFLECTOR_POLL = bytes("YSFPREFLECTOR ");

using MainLoopTest = ReflectorFixture;

TEST_F(MainLoopTest, APollEndingTheWaitInWhichThePollTimerFellDueIsAnsweredOnce) {
    startReflector();
    const StationSocket station{target()};
    pass(4999);
    station.send(pollPacket("G4ABC"));
    awaitArrival();
    // This pass takes in the datagram and also reaches 4999 + 1 = 5000 ms, where the periodic poll
    // is due. That poll goes out while no station is linked yet, so the station gets just the
    // answer to its own.
    pass(1);
    EXPECT_EQ(next(station), REFLECTOR_POLL) << "the answer";
    EXPECT_FALSE(station.tryReceive()) << "the periodic poll went out before it linked";
    pass(5000);
    EXPECT_EQ(next(station), REFLECTOR_POLL) << "the next periodic poll";
}

TEST_F(MainLoopTest, AStationIsPolledBeforeItIsRemovedInTheSamePass) {
    startReflector();
    const StationSocket station{target()};
    poll(station, "G4ABC");
    station.drain();
    logged();
    // Passes of 5 s make the poll timer expire in every pass, the last one included.
    advance(55000, 5000);
    // Eleven passes have brought the clock to 55 s and left periodic polls in the queue. The next
    // pass ends at 60 s, where poll and removal are both due; removing first would leave the
    // station without the poll expected below.
    station.drain();
    pass(5000);
    EXPECT_EQ(next(station), REFLECTOR_POLL);
    EXPECT_THAT(logged(),
                ElementsAre("Removing " + who("G4ABC     ", station.localPort()) + " disappeared"));
}

TEST_F(MainLoopTest, ATimerADatagramStartsCountsFromTheEndOfTheWaitThatBroughtIt) {
    startReflector();
    const StationSocket station{target()};
    const StationSocket listener{target()};
    poll(listener, "LISTEN");
    logged();
    station.send(pollPacket("G4ABC"));
    awaitArrival();
    // The wait ends at 59999 ms and the timer of G4ABC starts there, though its datagram was
    // queued at 0. It is due at 59999 + 60000 = 119999 ms, while LISTEN, which polled at 0, is due
    // at 60000.
    pass(59999);
    EXPECT_THAT(logged(), ElementsAre("Adding " + who("G4ABC     ", station.localPort())));
    pass(1);
    EXPECT_THAT(logged(), ElementsAre("Removing " + who("LISTEN    ", listener.localPort()) +
                                      " disappeared"));
    // Up to 60000 + 59998 = 119998 ms, one short of the removal.
    pass(59998);
    EXPECT_THAT(logged(), IsEmpty());
    pass(1);
    EXPECT_THAT(logged(),
                ElementsAre("Removing " + who("G4ABC     ", station.localPort()) + " disappeared"));
}

TEST_F(MainLoopTest, APassOfZeroMillisecondsMovesNoTimer) {
    startReflector();
    // If a pass of 0 ms counted as 1, these would bring the total below to 120999 ms instead of
    // 119999.
    for (int i = 0; i < 1000; ++i) {
        pass(0);
    }
    pass(119999);
    EXPECT_THAT(logged(), IsEmpty());
}

// The loop's counter, in nanoseconds, moved by the test.
int64_t chosenNs = 0;
int64_t chosenCounter() {
    return chosenNs;
}

TEST_F(MainLoopTest, PassesOfWellUnderAMillisecondKeepTheTimersOnTime) {
    // Cut to whole milliseconds, such a pass would count 0 and no timer would move; rounded up to
    // 1, the timers would run 2.5 times too fast. The fraction has to be carried over: five passes
    // make exactly 2 ms.
    constexpr int64_t PASS_NS = 400'000;
    // chosenNs outlives the test, so it is set back first, and the counter is in place before the
    // start so that the loop does not mix two clocks.
    chosenNs = 0;
    counter = chosenCounter;
    startReflector();
    const StationSocket talker{target()};
    const StationSocket silent{target()};
    poll(talker, "G4ABC");
    poll(silent, "M0XYZ");
    // No end of transmission follows, so the watchdog closes it 1500 ms later.
    send(talker, dataPacket("G4ABC", "G4ABC", "CQCQCQ"));
    talker.drain();
    silent.drain();
    logged();

    // 0.4 ms a pass; the talker keeps polling, the silent station does not.
    std::vector<int64_t> periodicPollsAtMs;
    std::vector<std::pair<int64_t, std::string>> lines;
    // 152500 passes of 0.4 ms are 61 s, one more than the silent station is kept. The talker polls
    // every 10000 passes, which is every 4 s, and so stays linked.
    for (int64_t passNumber = 1; passNumber <= 152'500; ++passNumber) {
        chosenNs += PASS_NS;
        if (passNumber % 10'000 == 0) {
            talker.send(pollPacket("G4ABC"));
        }
        reflector->timedPass();
        if (silent.drain() > 0) {
            periodicPollsAtMs.push_back(chosenNs / 1'000'000);
        }
        // Reading the log every 10 ms of loop time keeps the test fast and still exact here.
        if (passNumber % 25 == 0) {
            // Pass 3750 (1500 ms) and pass 150000 (60000 ms) are both multiples of 25, so the two
            // expected lines are read in the very pass that logs them.
            for (const std::string& line : logged()) {
                lines.emplace_back(chosenNs / 1'000'000, line);
            }
        }
    }
    EXPECT_THAT(periodicPollsAtMs, ElementsAre(5000, 10000, 15000, 20000, 25000, 30000, 35000,
                                               40000, 45000, 50000, 55000, 60000))
        << "the silent station is polled in the pass that removes it";
    EXPECT_THAT(lines,
                ElementsAre(std::pair<int64_t, std::string>{1500, "Network watchdog has expired"},
                            std::pair<int64_t, std::string>{
                                60000, "Removing " + who("M0XYZ     ", silent.localPort()) +
                                           " disappeared"}));
}

TEST_F(MainLoopTest, TheLoopSleepsUntilTheEarliestTimerIsDue) {
    startReflector();
    EXPECT_EQ(reflector->msToNextDeadline(), 5000u) << "the periodic poll and the upkeep";
    pass(4990);
    EXPECT_EQ(reflector->msToNextDeadline(), 10u);
    const StationSocket station{target()};
    // The station polls at 4990 ms, so its 60 s end at 64990.
    poll(station, "G4ABC");
    pass(10);
    EXPECT_EQ(reflector->msToNextDeadline(), 5000u) << "the poll and the upkeep started again";
    send(station, dataPacket("G4ABC", "G4ABC", "CQCQCQ"));
    EXPECT_EQ(reflector->msToNextDeadline(), 1500u) << "the watchdog of the transmission";
    pass(1500);
    EXPECT_EQ(reflector->msToNextDeadline(), 3500u) << "the watchdog expired; the poll is next";
    // Passes of 5 s restart the poll timer at their ends: it is due 5 s after this one.
    advance(55000, 5000);
    // The passes took the clock from 6500 to 61500 ms. The station's time ends at 64990, sooner
    // than the poll at 66500; its data packet at 5000 ms did not put that end off.
    EXPECT_EQ(reflector->msToNextDeadline(), 3490u) << "60 s after the station's poll";
    pass(3490);
    EXPECT_THAT(logged(), ::testing::Contains(::testing::EndsWith(" disappeared")));
    // The removal at 64990 ms leaves the poll timer running to 66500.
    EXPECT_EQ(reflector->msToNextDeadline(), 1510u) << "the poll again";
}

TEST_F(MainLoopTest, WithStatusOnTheNextSnapshotIsADeadlineToo) {
    // The leading newline puts the section header in the first column, where the configuration
    // reader needs it.
    startReflector("\n[Status]\nPort=" + std::to_string(freeTcpPort()));
    EXPECT_EQ(reflector->msToNextDeadline(), 1000u) << "a snapshot every second";
    const StationSocket station{target()};
    poll(station, "G4ABC");
    EXPECT_EQ(reflector->msToNextDeadline(), 100u) << "a change is published within 100 ms";
}

// The history file's thread only counts a failed write; the loop says it, so that the log's
// state is written from one thread alone.
TEST_F(MainLoopTest, AHistoryFileThatCannotBeWrittenIsSaidByTheLoop) {
    // A directory under the file's name makes the write fail whatever rights the user running the
    // test has.
    std::filesystem::create_directory(dir.path() + "/Tarnwell-history.json");
    startReflector("\n[Status]\nPort=" + std::to_string(freeTcpPort()));
    const StationSocket station{target()};
    poll(station, "G4ABC");
    // With the end bit set, one packet both opens and closes the transmission, which gives the
    // history an entry to write.
    send(station, dataPacket("G4ABC", "G4ABC", "CQCQCQ", ysf::END_OF_TRANSMISSION_BIT));
    pass(100);
    // The write fails on another thread, at a moment the test's clock does not set, so the loop is
    // passed until the line turns up.
    const auto lines = passUntilLogged("Cannot write the history file");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "Cannot write the history file " + dir.path() + "/Tarnwell-history.json");
}

TEST_F(MainLoopTest, AfterTheBannerTheMistakesOfTheFileAndTheListsLoadedAreLogged) {
    const std::string list = dir.write("block.list", "G4BAD\n192.0.2.0/24 spoofers\n");
    startReflector("Prot=42000\n[Access]\nBlockList=" + list + "\n[Statsu]\nPort=1");
    const std::string ini = dir.path() + "/test.ini";
    std::vector<std::string> afterBanner;
    bool banner = false;
    for (const std::string& line : log.lines()) {
        if (banner) {
            // Keeps the level, such as "W: ", and drops the rest of the header, which differs from
            // run to run.
            afterBanner.push_back(line.substr(0, 3) + line.substr(LOG_HEADER_LENGTH));
        }
        // Updated after the check above, so that the banner line itself is left out.
        banner = banner || line.ends_with("Starting Tarnwell-20161021");
    }
    EXPECT_THAT(afterBanner, ::testing::IsSupersetOf({
                                 "W: Unknown key Prot in [Network] of " + ini + ", ignored",
                                 "W: Unknown section [Statsu] of " + ini + ", ignored",
                                 "I: Block list " + list + ": 2 rules",
                             }));
}

TEST_F(MainLoopTest, WithDebugOnEveryPacketButStatusIsDumped) {
    startReflector("Debug=1");
    const StationSocket station{target()};
    statusCount();
    EXPECT_THAT(logged(), IsEmpty());
    poll(station, "G4ABC");
    // A dump row has room for 16 bytes of three characters each. A poll of 14 bytes leaves 2 x 3
    // blanks and 3 more before the text, hence 9 spaces; the 4 bytes of "ysfp" below leave 12 x 3
    // = 36 and 3.
    EXPECT_THAT(logged(), ElementsAre("YSF Network Data Received",
                                      "0000:  59 53 46 50 47 34 41 42 43 20 20 20 20 20 " +
                                          std::string(9, ' ') + "*YSFPG4ABC     *",
                                      "Adding " + who("G4ABC     ", station.localPort()),
                                      "YSF Network Poll Sent",
                                      "0000:  59 53 46 50 52 45 46 4C 45 43 54 4F 52 20 " +
                                          std::string(9, ' ') + "*YSFPREFLECTOR *"));
    // The tag is compared with its case: this packet is dumped but brings no answer.
    send(station, bytes("ysfp"));
    EXPECT_THAT(logged(), ElementsAre("YSF Network Data Received",
                                      "0000:  79 73 66 70 " + std::string(36, ' ') + "   *ysfp*"));
}

TEST_F(MainLoopTest, PortZeroStartsWithAnUnboundSocket) {
    port = 0;
    startReflector();
    pass(5000);
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(MainLoopTest, StartUpFailsWhenThePortIsTaken) {
    // The holder has the port on the IPv4 loopback alone, yet the reflector's bind to [::]
    // collides with it, as that socket covers IPv4 too.
    const StationSocket holder(loopback(9), "127.0.0.1");
    port = holder.localPort();
    const std::string ini =
        dir.write("test.ini", TestConfig{"", 0, 1, dir.path(), port, ""}.text());
    Reflector failing(ini);
    StreamCapture capturedOut(stdout);
    EXPECT_FALSE(failing.startUp());
    EXPECT_EQ(capturedOut.take(), "Opening YSF network connection\n");
    EXPECT_THAT(logged(),
                ElementsAre("Could not bind the UDP socket to [::]:" + std::to_string(port),
                            "Cannot bind the UDP address, err: " + std::to_string(EADDRINUSE)));
}

TEST_F(MainLoopTest, StartUpReportsAnUnreadableConfigurationAndLogDirectory) {
    struct Case {
        std::string contents;
        std::string stderrText;
    };
    const std::string missingDir = dir.path() + "/missing";
    // Empty contents stand for a file that is not written at all. The second file can be read, but
    // names a log directory that does not exist.
    for (const Case& c : {Case{"", "Couldn't open the .ini file - " + dir.path() +
                                       "/none.ini\n"
                                       "Tarnwell: cannot read the .ini file\n"},
                          Case{"[Log]\nFileLevel=1\nFilePath=" + missingDir + "\nFileRoot=T\n",
                               "Tarnwell: unable to open the log file\n"
                               "Tarnwell: the log file is " +
                                   missingDir + "/T-" + todayUtc() + ".log\n"}}) {
        const std::string ini =
            c.contents.empty() ? dir.path() + "/none.ini" : dir.write("bad.ini", c.contents);
        Reflector failing(ini);
        StreamCapture capturedErr(stderr);
        StreamCapture capturedOut(stdout);
        EXPECT_FALSE(failing.startUp());
        // Both failures come before the network step, which would print its line to stdout.
        EXPECT_EQ(capturedOut.take(), "");
        EXPECT_EQ(capturedErr.take(), c.stderrText);
    }
}

}  // namespace
