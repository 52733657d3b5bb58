/*
 * Runs the station program as a child process and checks its exit status and its exact output. Bad
 * arguments are tried without a reflector and must end with status 2. The other tests start a real
 * reflector on the loopback address, wait for its startup line, and then run commands against it
 * over IPv4 and IPv6. Where a listener is needed, it runs beside the talker: it must report its
 * link before anyone talks, and gets SIGINT once the awaited output has come.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "network/packets.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/temp_dir.h"
#include "tests/helpers/test_config.h"
#include "tests/helpers/test_packets.h"
#include "tools/station/station_socket.h"

namespace {

using ::testing::HasSubstr;

ProcessOutcome runStation(const std::vector<std::string>& arguments, const TempDir& dir) {
    return runToEnd(stationBinary(), arguments, dir.path(), 20000);
}

// One command line and a part of the message that standard error must contain.
struct BadArguments {
    std::vector<std::string> arguments;
    const char* complaint;
};

class StationToolArgumentsTest : public ::testing::TestWithParam<BadArguments> {};

TEST_P(StationToolArgumentsTest, RefusesWithExitStatusTwo) {
    const TempDir dir;
    const ProcessOutcome outcome = runStation(GetParam().arguments, dir);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_THAT(outcome.err, HasSubstr(GetParam().complaint));
}

// The cases cover the command word, then the target, then the options. Ports are refused at 0 and
// above 65535, and an IPv6 address needs its brackets so that the colon before the port can be
// told from its own. The .invalid domain is reserved, so no machine can resolve that host. For a
// value out of range, such as a DG-ID of 100, the option's name or the start of the message is
// enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, StationToolArgumentsTest,
    ::testing::Values(
        BadArguments{{}, "Usage: tarnwell-station"},
        BadArguments{{"dance"}, "unknown command 'dance'"},
        BadArguments{{"status"}, "give HOST[:PORT]"},
        BadArguments{{"status", "host.invalid"}, "bad host 'host.invalid'"},
        BadArguments{{"status", "127.0.0.1:0"}, "bad port '0'"},
        BadArguments{{"status", "127.0.0.1:70000"}, "bad port '70000'"},
        BadArguments{{"status", "127.0.0.1:x"}, "bad port 'x'"},
        BadArguments{{"status", "[::1"}, "write an IPv6 address as [ADDRESS]:PORT"},
        BadArguments{{"status", "[::1]42000"}, "write an IPv6 address as [ADDRESS]:PORT"},
        BadArguments{{"status", "[::1]:0"}, "bad port '0'"},
        BadArguments{{"status", "[]:42000"}, "no host given"},
        BadArguments{{"status", "127.0.0.1", "--timeout", "0"}, "bad value '0' for --timeout"},
        BadArguments{{"status", "127.0.0.1", "--colour", "red"}, "unknown option --colour"},
        BadArguments{{"link", "127.0.0.1", "TOOLONGCALLSIGN"}, "bad callsign 'TOOLONGCALLSIGN'"},
        BadArguments{{"talk", "127.0.0.1", "G4ABC", "--dest", "A B"}, "bad callsign 'A B'"},
        BadArguments{{"talk", "127.0.0.1", "G4ABC", "--frames"}, "--frames needs a value"},
        BadArguments{{"talk", "127.0.0.1", "G4ABC", "--dgid", "100"}, "--dgid"},
        BadArguments{{"load", "127.0.0.1", "--stations", "100000000"}, "bad value"}));

TEST(StationToolTest, EveryCommandHasHelp) {
    const TempDir dir;
    for (const char* command : {"status", "link", "talk", "load"}) {
        const ProcessOutcome outcome = runStation({command, "--help"}, dir);
        EXPECT_EQ(outcome.status, 0) << command;
        EXPECT_THAT(outcome.out, HasSubstr(std::string("tarnwell-station ") + command));
    }
}

// Gives each test a reflector of its own on a port that was free. The members are destroyed in
// reverse order, so the reflector object goes before the directory that its process runs in.
class StationToolReflectorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.write("test.ini",
                  TestConfig{"Name=Tool Test\nDescription=Loopback", 2, 0, "", port, ""}.text());
        reflector = std::make_unique<ChildProcess>(
            std::vector<std::string>{tarnwellBinary(), "test.ini"}, dir.path());
        // A command sent before the reflector is up would get no answer. If the line does not
        // come, the failed assertion in SetUp keeps the test body from running.
        ASSERT_TRUE(reflector->waitForOutput("Starting Tarnwell-20161021\n", 10000));
    }

    std::string target() const { return "127.0.0.1:" + std::to_string(port); }
    std::string target6() const { return "[::1]:" + std::to_string(port); }

    TempDir dir;
    uint16_t port = freeUdpPort();
    std::unique_ptr<ChildProcess> reflector;
};

TEST_F(StationToolReflectorTest, StatusPrintsTheDecodedReply) {
    // Room for five digits, padded with zeros, and the terminator.
    char identifier[6];
    // The identifier is worked out from the name padded to NAME_LENGTH, so the bare nine
    // characters of "Tool Test" would not be the same input.
    std::snprintf(identifier, sizeof identifier, "%05u",
                  ysf::reflectorIdentifier(ysf::fixedWidth("Tool Test", ysf::NAME_LENGTH)));
    for (const std::string& where : {target(), target6()}) {
        const ProcessOutcome outcome = runStation({"status", where}, dir);
        EXPECT_EQ(outcome.status, 0) << where << ": " << outcome.err;
        // Asking for the status does not link the asker, so the count stays 0 for the second
        // address too.
        EXPECT_EQ(outcome.out, std::string("identifier: ") + identifier +
                                   "\nname: Tool Test\ndescription: Loopback\nlinked: 0\n")
            << where;
    }
}

TEST_F(StationToolReflectorTest, StatusWithoutReplyExitsOne) {
    // With the reflector gone nothing answers on the port. Status 1 tells this failure at run time
    // from the status 2 of bad arguments.
    reflector->stop();
    const ProcessOutcome outcome = runStation({"status", target(), "--timeout", "1"}, dir);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err, HasSubstr("no reply within 1 s"));
}

TEST_F(StationToolReflectorTest, TalkIsRelayedToALinkedStation) {
    // Linked for longer than a loaded machine needs to start the talker; ended by Ctrl-C once
    // the last frame came. The listener is on IPv6, the talker on IPv4.
    ChildProcess listener({stationBinary(), "link", target6(), "G4ABC", "--seconds", "60"},
                          dir.path());
    // Frames are relayed only to stations already linked, so the talker must not start before this
    // line appears.
    ASSERT_TRUE(listener.waitForOutput("linked as G4ABC\n", 5000));
    const ProcessOutcome talk =
        runStation({"talk", target(), "M0XYZ", "--dest", "ALL", "--frames", "3"}, dir);
    EXPECT_EQ(talk.status, 0) << talk.err;
    EXPECT_EQ(talk.out, "sent 3 frames as M0XYZ from M0XYZ to ALL\n");
    // The end flag is set on the last frame only, so once it shows, all three have come and the
    // listener can be stopped.
    EXPECT_TRUE(listener.waitForOutput("end=1\n", 5000));
    ::kill(listener.pid(), SIGINT);
    EXPECT_EQ(listener.wait(10000), 0);
    EXPECT_EQ(listener.standardOutput(),
              "linked as G4ABC\n"
              "frame gateway=M0XYZ source=M0XYZ destination=ALL end=0\n"
              "frame gateway=M0XYZ source=M0XYZ destination=ALL end=0\n"
              "frame gateway=M0XYZ source=M0XYZ destination=ALL end=1\n"
              "unlinked\n");
    // The reflector's own output confirms that the listener took its leave and did not just exit.
    EXPECT_TRUE(reflector->waitForOutput(") unlinked\n", 2000));
}

TEST_F(StationToolReflectorTest, TalkWithADgIdSendsFramesWhoseFichTheListenerReads) {
    ChildProcess listener({stationBinary(), "link", target(), "G4ABC", "--seconds", "60"},
                          dir.path());
    ASSERT_TRUE(listener.waitForOutput("linked as G4ABC\n", 5000));
    const ProcessOutcome talk =
        runStation({"talk", target(), "M0XYZ", "--frames", "10", "--dgid", "27"}, dir);
    EXPECT_EQ(talk.status, 0) << talk.err;
    // No newline follows here, unlike in the test before, because the DG-ID and the frame details
    // come after the end flag.
    EXPECT_TRUE(listener.waitForOutput("end=1", 5000));
    ::kill(listener.pid(), SIGINT);
    EXPECT_EQ(listener.wait(10000), 0);
    std::string expected = "linked as G4ABC\n";
    const std::string frame = "frame gateway=M0XYZ source=M0XYZ destination=CQCQCQ ";
    expected += frame + "end=0 dgid=27 fi=header fn=0\n";
    // Ten frames are a header, eight communication frames and a terminator. The frame number runs
    // from 0 to 6 and starts over, so the eighth carries 0 again.
    for (int number = 0; number < 8; ++number) {
        expected +=
            frame + "end=0 dgid=27 fi=communication fn=" + std::to_string(number % 7) + "\n";
    }
    expected += frame + "end=1 dgid=27 fi=terminator fn=0\nunlinked\n";
    EXPECT_EQ(listener.standardOutput(), expected);
}

TEST_F(StationToolReflectorTest, LinkUnlinksOnCtrlC) {
    // Without --seconds the listener stays linked until the signal comes.
    ChildProcess listener({stationBinary(), "link", target(), "G4ABC"}, dir.path());
    ASSERT_TRUE(listener.waitForOutput("linked as G4ABC\n", 5000));
    ::kill(listener.pid(), SIGINT);
    EXPECT_EQ(listener.wait(5000), 0);
    EXPECT_EQ(listener.standardOutput(), "linked as G4ABC\nunlinked\n");
    // The reflector pads the callsign to ten characters, hence the run of spaces. The sender's
    // port is not known beforehand, so the line is matched in two pieces around it.
    EXPECT_TRUE(reflector->waitForOutput("Removing G4ABC      (127.0.0.1:", 2000));
    EXPECT_TRUE(reflector->waitForOutput(") unlinked\n", 2000));
}

TEST_F(StationToolReflectorTest, LoadReportsEveryFrameOfASmallRun) {
    for (const std::string& where : {target(), target6()}) {
        const ProcessOutcome outcome =
            runStation({"load", where, "--stations", "5", "--talkers", "1", "--seconds", "1"}, dir);
        EXPECT_EQ(outcome.status, 0) << where << ": " << outcome.err;
        // One talker sends 10 frames in its second, and each goes to the other four of the five
        // stations, which makes 40.
        EXPECT_THAT(outcome.out, HasSubstr("stations=5 linked=5 talkers=1 seconds=1 frames_sent=10 "
                                           "frames_expected=40 frames_received=40 loss=0.000%"))
            << where;
    }
}

}  // namespace
