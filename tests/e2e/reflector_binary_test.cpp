/*
 * Drives the real binary from outside and checks what it shows there: UDP replies, relayed frames,
 * standard output, the log file, service notifications and the exit status. The fixture starts a
 * process for each of its tests and stops it afterwards. Tests that need their own settings,
 * environment or output pipe write a test.ini first and start the process themselves. The process
 * works on its own time, so the tests wait for a reply, a line or its exit before they judge the
 * result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "network/packets.h"
#include "network/protocol.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/log_reader.h"
#include "tests/helpers/temp_dir.h"
#include "tests/helpers/test_config.h"
#include "tests/helpers/test_packets.h"
#include "tools/station/command_support.h"
#include "tools/station/station_socket.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The real tarnwell binary on a free port, its log in a temporary directory, with stations
// on 127.0.0.1 made from the station tool's code.
class ReflectorBinaryTest : public ::testing::Test {
  protected:
    // The port is chosen here and not where the field is declared, because the stop signal test
    // calls TearDown and SetUp again. The second process then gets a fresh port but shares the
    // directory with the first.
    void SetUp() override {
        port = freeUdpPort();
        std::string complaint;
        reflector = startTarnwell(
            dir.path(),
            TestConfig{"Name=E2E Test\nDescription=Loopback", 2, 1, dir.path(), port, "Debug=1"}
                .text(),
            complaint);
        ASSERT_EQ(complaint, "");
    }

    void TearDown() override { reflector->stop(); }

    Target target() const { return loopback(port); }

    // Waits up to two seconds for a log message.
    bool waitForLog(const std::string& message) const {
        // The 400 looks with 5 ms between them make up the two seconds. The whole message must
        // match, including the spaces that pad a call sign.
        for (int tries = 0; tries < 400; ++tries) {
            const auto messages = log.messages();
            if (std::find(messages.begin(), messages.end(), message) != messages.end()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The next data packet a station receives within a second, skipping the reflector's polls.
    static std::optional<std::vector<uint8_t>> nextData(const StationSocket& station) {
        // A poll or other packet uses up one of the 20 tries, while a try without any packet takes
        // 50 ms. An empty result on a silent socket therefore costs a full second.
        for (int tries = 0; tries < 20; ++tries) {
            auto datagram = station.receive(50);
            if (datagram && ysf::hasTag(datagram->data(), ysf::DATA_TAG)) {
                return datagram;
            }
        }
        return std::nullopt;
    }

    std::vector<std::string> logFiles() const {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            // Choosing by extension passes over whatever else lies in the directory.
            if (entry.path().extension() == ".log") {
                files.push_back(entry.path().string());
            }
        }
        return files;
    }

    uint16_t port = 0;
    // `log` needs the path of `dir`, so it is declared after it. `reflector` is last and is
    // therefore destroyed before the directory.
    TempDir dir;
    LogReader log{dir.path()};
    std::unique_ptr<ChildProcess> reflector;
};

TEST_F(ReflectorBinaryTest, StartsWithTheNetworkLineThenTheBanner) {
    const auto lines = splitLines(reflector->standardOutput());
    ASSERT_GE(lines.size(), 2u);
    // This line carries no level letter and no time, unlike the banner after it.
    EXPECT_EQ(lines[0], "Opening YSF network connection");
    EXPECT_THAT(lines[1], ::testing::MatchesRegex(
                              "M: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} "
                              "Starting Tarnwell-20161021"));
    // The list must match in full, so this also checks that the network line above does not reach
    // the log file.
    EXPECT_THAT(log.messages(),
                ::testing::ElementsAre("Starting Tarnwell-20161021", StartsWith("Build "),
                                       StartsWith("UDP receive buffer: "),
                                       StartsWith("Relay sender threads: ")));
}

TEST_F(ReflectorBinaryTest, AnswersStatusWithTheLinkedCount) {
    const StationSocket monitor(target());
    monitor.send(bytes("YSFS"));
    const auto reply = monitor.receive(2000);
    ASSERT_TRUE(reply);
    const auto status = ysf::parseStatusReply(reply->data(), reply->size());
    ASSERT_TRUE(status);
    // The reply pads the name to 16 characters and the description to 14. The identifier is
    // expected to be computed from the padded name, not the bare one.
    EXPECT_EQ(status->name, "E2E Test        ");
    EXPECT_EQ(status->description, "Loopback      ");
    EXPECT_EQ(status->identifier, ysf::reflectorIdentifier("E2E Test        "));
    // Asking for the status does not link the asker: the count is 0 here, and after one station
    // links it is 001, not 002.
    EXPECT_EQ(status->count, 0u);

    const StationSocket station(target());
    ASSERT_TRUE(linkAs(station, "G4ABC", 2000));
    monitor.send(bytes("YSFS"));
    const auto linked = monitor.receive(2000);
    ASSERT_TRUE(linked);
    // The count is the tail of the reply, three digits with leading zeros, so it is compared as
    // text.
    EXPECT_EQ(std::string(linked->begin() + ysf::STATUS_COUNT_OFFSET, linked->end()), "001");
}

TEST_F(ReflectorBinaryTest, RelaysATransmissionAmongThreeStationsAndLogsIt) {
    const StationSocket alpha(target());
    const StationSocket bravo(target());
    const StationSocket charlie(target());
    ASSERT_TRUE(linkAs(alpha, "G4ABC", 2000));
    ASSERT_TRUE(linkAs(bravo, "M0XYZ", 2000));
    ASSERT_TRUE(linkAs(charlie, "2E0AAA", 2000));

    const auto frame = ysf::makeDataPacket("G4ABC", "G4ABC", "CQCQCQ", 0);
    const auto last = ysf::makeDataPacket("G4ABC", "G4ABC", "CQCQCQ", ysf::END_OF_TRANSMISSION_BIT);
    alpha.send(frame.data(), frame.size());
    alpha.send(last.data(), last.size());
    // Each receiver must get both packets unchanged and in the order they were sent.
    for (const StationSocket* receiver : {&bravo, &charlie}) {
        EXPECT_EQ(nextData(*receiver), std::vector<uint8_t>(frame.begin(), frame.end()));
        EXPECT_EQ(nextData(*receiver), std::vector<uint8_t>(last.begin(), last.end()));
    }
    EXPECT_FALSE(nextData(alpha)) << "the sender gets nothing back";

    alpha.send(bytes("YSFU"));
    // Everything checked below happened before this unlinking, so once its line is there a single
    // reading of the log is enough.
    ASSERT_TRUE(waitForLog("Removing " + who("G4ABC", alpha.localPort()) + " unlinked"));
    const auto messages = log.messages();
    EXPECT_THAT(messages, Contains("Adding " + who("G4ABC", alpha.localPort())));
    EXPECT_THAT(messages, Contains("Adding " + who("2E0AAA", charlie.localPort())));
    // Call signs are padded to ten characters, and the padding at the end of the line is part of
    // the message.
    EXPECT_THAT(messages, Contains("Received data from G4ABC      to CQCQCQ     at G4ABC     "));
    EXPECT_THAT(messages, Contains("Received end of transmission"));
    EXPECT_THAT(messages, Contains("YSF Network Data Sent"));
    // The first sixteen bytes of the packet are the four-letter tag, the gateway padded to ten
    // characters and the first two letters of the source.
    EXPECT_THAT(messages, Contains("0000:  59 53 46 44 47 34 41 42 43 20 20 20 20 20 47 34    "
                                   "*YSFDG4ABC     G4*"));

    // Standard output shows Message lines only; the file has the Debug dumps as well.
    const std::string shown = reflector->standardOutput();
    EXPECT_THAT(shown, HasSubstr(" Received end of transmission\n"));
    EXPECT_THAT(shown, ::testing::Not(HasSubstr("YSF Network Data Sent")));
}

TEST_F(ReflectorBinaryTest, StopSignalsEndTheProcessCleanly) {
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        // The first process has ended by now, so the second signal needs a new one.
        if (signalNumber == SIGINT) {
            TearDown();
            SetUp();
        }
        reflector->signal(signalNumber);
        // Idle, the loop sleeps up to 5 s; the signal wakes it at once.
        EXPECT_EQ(reflector->wait(2500), 0) << signalNumber;
        // back() must not be called on an empty list, hence the fatal check.
        ASSERT_FALSE(log.messages().empty());
        EXPECT_EQ(log.messages().back(), "Stopping Tarnwell");
    }
}

TEST_F(ReflectorBinaryTest, HangupReopensTheLogFileUnderItsName) {
    const auto files = logFiles();
    ASSERT_EQ(files.size(), 1u);
    // A rename leaves the process writing to the same open file, now called rotated.old, until the
    // signal makes it open the old name again.
    std::filesystem::rename(files[0], dir.path() + "/rotated.old");
    reflector->signal(SIGHUP);
    ASSERT_TRUE(waitForLog("Reopened the log file on SIGHUP"));
    const StationSocket station(target());
    ASSERT_TRUE(linkAs(station, "G4ABC", 2000));
    ASSERT_TRUE(waitForLog("Adding " + who("G4ABC", station.localPort())));
    // Only the start-up lines may be here: a station's "Adding" line in this file would mean the
    // process had kept writing to it.
    EXPECT_THAT(logMessages(readFile(dir.path() + "/rotated.old")),
                ::testing::ElementsAre("Starting Tarnwell-20161021", StartsWith("Build "),
                                       StartsWith("UDP receive buffer: "),
                                       StartsWith("Relay sender threads: ")));
    const auto reopened = logMessages(readFile(files[0]));
    ASSERT_FALSE(reopened.empty());
    EXPECT_EQ(reopened.front(), "Reopened the log file on SIGHUP");
    // With a wait of zero this only looks, and -1 means that the process has not ended.
    EXPECT_EQ(reflector->wait(0), -1) << "still running";
}

TEST_F(ReflectorBinaryTest, ASecondInstanceOnThePortFailsAtStartUp) {
    // It reads the same test.ini as the first instance and so asks for the same port.
    ChildProcess second({tarnwellBinary(), "test.ini"}, dir.path());
    EXPECT_EQ(second.wait(10000), 1);
    // The error number differs between systems, so the text is built from the constant.
    EXPECT_THAT(second.standardOutput(),
                HasSubstr("Cannot bind the UDP address, err: " + std::to_string(EADDRINUSE)));
    const StationSocket station(target());
    EXPECT_TRUE(linkAs(station, "G4ABC", 2000)) << "the first instance still hears its port";
}

TEST(ReflectorBinaryServiceTest, TellsTheServiceManagerItIsReadyAliveAndStopping) {
    const TempDir dir;
    const std::string socketPath = dir.path() + "/notify";
    // A datagram socket keeps message boundaries, so each recv below yields exactly one
    // notification.
    const int manager = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    // The socket must be bound before the process starts, or its first notification would find no
    // receiver.
    ASSERT_EQ(::bind(manager, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The 5 s limit leaves ample room for a ping that is due every 2 s. A timeout comes back as
    // text, so a failed comparison says what happened.
    const auto next = [manager]() -> std::string {
        pollfd readiness{manager, POLLIN, 0};
        if (::poll(&readiness, 1, 5000) <= 0) {
            return "<nothing within 5 s>";
        }
        char message[256] = {};
        const ssize_t length = ::recv(manager, message, sizeof message - 1, 0);
        return length > 0 ? std::string(message, static_cast<std::size_t>(length)) : "";
    };

    dir.write("test.ini", TestConfig{"", 0, 0, "", freeUdpPort(), ""}.text());
    // As systemd sets them for a unit with WatchdogSec=10s.
    ::setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
    ::setenv("WATCHDOG_USEC", "10000000", 1);
    // The child inherits the environment as it starts, so the variables are set just before and
    // removed just after, which keeps them from processes started by later tests.
    ChildProcess reflector({tarnwellBinary(), "test.ini"}, dir.path());
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    EXPECT_EQ(next(), "READY=1");
    EXPECT_EQ(next(), "WATCHDOG=1") << "pinged from the loop every 2 s";
    // The next ping is about 2 s away at this point, so the stop notice should be the next
    // datagram.
    reflector.signal(SIGTERM);
    EXPECT_EQ(next(), "STOPPING=1");
    EXPECT_EQ(reflector.wait(10000), 0);
    ::close(manager);
}

TEST(ReflectorBinaryAccessTest, AReloadBySighupDropsANowBlockedStation) {
    const TempDir dir;
    const uint16_t port = freeUdpPort();
    // The list starts with a comment alone, so the station can link before it is blocked.
    const std::string list = dir.write("block.list", "# nobody yet\n");
    dir.write("test.ini",
              TestConfig{"", 2, 1, dir.path(), port, "[Access]\nBlockList=" + list}.text());
    ChildProcess reflector({tarnwellBinary(), "test.ini"}, dir.path());
    ASSERT_TRUE(reflector.waitForOutput("Starting Tarnwell-20161021\n", 10000));
    const StationSocket station(loopback(port));
    ASSERT_TRUE(linkAs(station, "G4ABC", 2000));
    // A second station, so that the reload removes only half of them and takes over at once.
    const StationSocket other(loopback(port));
    ASSERT_TRUE(linkAs(other, "M0XYZ", 2000));

    // The file is changed before the signal, because the signal is what makes the process read it
    // again.
    dir.write("block.list", "G4ABC reported by the club\n");
    reflector.signal(SIGHUP);
    const LogReader log(dir.path());
    const std::string removed = "Removing " + who("G4ABC", station.localPort()) + " blocked";
    // Value() gives the matcher's answer as a bool without recording a failure, so the loop can
    // ask again for about two seconds.
    for (int tries = 0; tries < 400 && !::testing::Value(log.messages(), Contains(removed));
         ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_THAT(log.messages(), Contains(removed));
    // Answers to earlier polls may still be queued here, and one of them would look like a new
    // link.
    station.drain();
    EXPECT_FALSE(linkAs(station, "G4ABC", 300)) << "its polls are no longer answered";
    reflector.stop();
}

TEST(ReflectorBinaryStartUpTest, AClosedStandardOutputDoesNotEndTheService) {
    const TempDir dir;
    const uint16_t port = freeUdpPort();
    dir.write("test.ini", TestConfig{"", 2, 2, dir.path(), port, ""}.text());
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // The child writes its standard output into the pipe. The test then closes its own write end,
    // so that reading meets an end of file if the child goes away.
    ChildProcess reflector({tarnwellBinary(), "test.ini"}, dir.path(), pipeEnds[1]);
    ::close(pipeEnds[1]);
    // Reading up to the start banner (the socket is open by then), then closing the pipe,
    // leaves no reader.
    std::string shown;
    char piece[256];
    // Up to 100 waits of 100 ms allow about 10 s. The banner may arrive in pieces, so each piece
    // is added to `shown` and the whole text is searched.
    for (int waits = 0;
         waits < 100 && shown.find("Starting Tarnwell-20161021\n") == std::string::npos; ++waits) {
        pollfd readable{pipeEnds[0], POLLIN, 0};
        if (::poll(&readable, 1, 100) > 0) {
            const ssize_t got = ::read(pipeEnds[0], piece, sizeof piece);
            // Zero means that no writer is left and a negative value is an error. Either way no
            // banner will follow.
            if (got <= 0) {
                break;
            }
            shown.append(piece, static_cast<std::size_t>(got));
        }
    }
    ASSERT_NE(shown.find("Starting Tarnwell-20161021\n"), std::string::npos) << shown;
    ::close(pipeEnds[0]);

    const StationSocket station(loopback(port));
    // Linking and unlinking make the process log while nobody reads the pipe. By default SIGPIPE
    // would end it at such a write, so the second link shows that it lives on.
    ASSERT_TRUE(linkAs(station, "G4ABC", 5000));
    station.sendTag(ysf::UNLINK_TAG);
    ASSERT_TRUE(linkAs(station, "G4ABC", 5000)) << "still answering after writing to the pipe";
    EXPECT_EQ(reflector.wait(0), -1);
    const LogReader log(dir.path());
    // The log file must still receive its lines although standard output is gone.
    EXPECT_THAT(log.messages(),
                Contains("Removing " + ysf::fixedWidth("G4ABC", 10) +
                         " (127.0.0.1:" + std::to_string(station.localPort()) + ") unlinked"));
}

TEST(ReflectorBinaryStartUpTest, APortInUseEndsStartUpWithStatusOne) {
    // The dual-stack socket of the default and the IPv4 one of Address=0.0.0.0 alike.
    for (const auto& [address, bound] : {std::pair{"", "[::]"}, std::pair{"0.0.0.0", "0.0.0.0"}}) {
        const TempDir dir;
        const StationSocket holder(loopback(9), "127.0.0.1");
        dir.write("test.ini", TestConfig{"", 2, 2, dir.path(), holder.localPort(),
                                         std::string("Address=") + address}
                                  .text());
        ChildProcess reflector({tarnwellBinary(), "test.ini"}, dir.path());
        EXPECT_EQ(reflector.wait(10000), 1);
        const std::vector<std::string> expected = {
            std::string("Could not bind the UDP socket to ") + bound + ":" +
                std::to_string(holder.localPort()),
            "Cannot bind the UDP address, err: " + std::to_string(EADDRINUSE)};
        // The list is compared in full, so no start banner may appear before or after the two
        // errors.
        EXPECT_EQ(LogReader(dir.path()).messages(), expected);
        const auto shown = splitLines(reflector.standardOutput());
        ASSERT_EQ(shown.size(), 3u);
        EXPECT_EQ(shown[0], "Opening YSF network connection");
        EXPECT_EQ(shown[1].substr(0, 3), "I: ");
        EXPECT_EQ(shown[2].substr(0, 3), "E: ");
        // The text starts at position 27: three characters for the level, 23 for the date and
        // time, and a space.
        EXPECT_EQ(shown[1].substr(27), expected[0]);
        EXPECT_EQ(shown[2].substr(27), expected[1]);
    }
}

TEST(ReflectorBinaryStartUpTest, FileLevelZeroNeedsNoLogDirectory) {
    const TempDir dir;
    const uint16_t port = freeUdpPort();
    // The directory named in FilePath is never created, so an attempt to open a log file there
    // would fail.
    dir.write("test.ini", "[Log]\nDisplayLevel=2\nFileLevel=0\nFilePath=" + dir.path() +
                              "/missing\n[Network]\nPort=" + std::to_string(port) + "\n");
    ChildProcess reflector({tarnwellBinary(), "test.ini"}, dir.path());
    EXPECT_TRUE(reflector.waitForOutput("Starting Tarnwell-20161021\n", 10000));
    reflector.stop();
}

}  // namespace
