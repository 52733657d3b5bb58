#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/helpers/child_process.h"
#include "tests/helpers/log_reader.h"
#include "tests/helpers/temp_dir.h"
#include "tests/helpers/test_packets.h"
#include "tools/station/station_socket.h"

namespace {

class CommandLineBinaryTest : public ::testing::Test {
  protected:
    // Runs tarnwell with `arguments` in the temporary directory until it ends.
    ProcessOutcome run(const std::vector<std::string>& arguments) {
        return runToEnd(tarnwellBinary(), arguments, dir.path(), 10000);
    }

    TempDir dir;
};

const char USAGE[] = "Usage: Tarnwell [-v|--version] [filename]\n";

TEST_F(CommandLineBinaryTest, TheVersionOptionPrintsOneLineAndSucceeds) {
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"-v"}, {"--version"}, {"missing.ini", "-v"}, {"-v", "-x"}}) {
        const ProcessOutcome outcome = run(arguments);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out, "Tarnwell version 20161021\n");
        EXPECT_EQ(outcome.err, "");
    }
}

TEST_F(CommandLineBinaryTest, AnyOtherOptionPrintsTheUsageAndFails) {
    for (const std::string option : {"-x", "-", "-V", "-vv", "--versions", "--help"}) {
        const ProcessOutcome outcome = run({option, "-v"});
        EXPECT_EQ(outcome.status, 1) << option;
        EXPECT_EQ(outcome.out, "") << option;
        EXPECT_EQ(outcome.err, USAGE) << option;
    }
}

TEST_F(CommandLineBinaryTest, AMissingConfigurationFailsWithTwoMessages) {
    struct Case {
        std::vector<std::string> arguments;
        std::string fileName;
    };
    dir.write("first.ini", "[Log]\nFileLevel=0\n");
    std::filesystem::create_directory(dir.path() + "/folder.ini");
    for (const Case& c : {Case{{}, "Tarnwell.ini"}, Case{{"missing.ini"}, "missing.ini"},
                          Case{{"first.ini", "missing.ini"}, "missing.ini"}, Case{{""}, ""},
                          Case{{"folder.ini"}, "folder.ini"}}) {
        const ProcessOutcome outcome = run(c.arguments);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "Couldn't open the .ini file - " + c.fileName +
                                   "\nTarnwell: cannot read the .ini file\n");
    }
}

TEST_F(CommandLineBinaryTest, AnUnopenableLogDirectoryFailsBeforeAnyOutput) {
    dir.write("test.ini", "[Log]\nFileLevel=1\nDisplayLevel=1\nFilePath=" + dir.path() +
                              "/missing\nFileRoot=Tarnwell\n");
    const ProcessOutcome outcome = run({"test.ini"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "Tarnwell: unable to open the log file\nTarnwell: the log file is " +
                               dir.path() + "/missing/Tarnwell-" + todayUtc() + ".log\n");
}

// A configuration on which the reflector could not hear a gateway ends start-up with status 1
// and one line, on standard error and in the log, naming the key and the file.
TEST_F(CommandLineBinaryTest, AConfigurationThatLeavesTheReflectorDeafEndsStartUp) {
    struct Case {
        std::string lines;
        std::string error;
    };
    const Case cases[] = {
        {"[Network]\nPort = 42000\n",
         "Cannot use Port \"= 42000\" in [Network] of test.ini: write Port=42000"},
        {"[Network]\nPort=abc\n",
         "Cannot use Port \"abc\" in [Network] of test.ini: a port is a number from 1 to 65535"},
        {"[Network]\nPort=104600\n",
         "Cannot use Port \"104600\" in [Network] of test.ini: a "
         "port is a number from 1 to 65535"},
        {"[Network]\nProt=42000\n",
         "No Port in [Network] of test.ini: write Port=42000, or Port=0 for no UDP socket"},
        {"", "No Port in [Network] of test.ini: write Port=42000, or Port=0 for no UDP socket"},
        {"[Network]\nPort=0\n[Status]\nPort=80 80\n",
         "Cannot use Port \"80 80\" in [Status] "
         "of test.ini: write Port=8080"},
    };
    for (const Case& c : cases) {
        dir.write("test.ini",
                  "[Log]\nFileLevel=1\nFilePath=" + dir.path() + "\nFileRoot=Tarnwell\n" + c.lines);
        const ProcessOutcome outcome = run({"test.ini"});
        EXPECT_EQ(outcome.status, 1) << c.lines;
        EXPECT_EQ(outcome.err, c.error + "\n") << c.lines;
        EXPECT_THAT(LogReader(dir.path()).lines(),
                    ::testing::Contains(::testing::AllOf(::testing::StartsWith("E: "),
                                                         ::testing::EndsWith(" " + c.error))));
        std::filesystem::remove(dir.path() + "/Tarnwell-" + todayUtc() + ".log");
    }
}

TEST_F(CommandLineBinaryTest, AWrittenPortZeroStartsWithoutASocketAndSaysSo) {
    dir.write("test.ini", "[Log]\nDisplayLevel=1\n[Network]\nPort=0\n");
    ChildProcess reflector({tarnwellBinary(), "test.ini"}, dir.path());
    EXPECT_TRUE(reflector.waitForOutput(
        "Port in [Network] of test.ini is 0: no UDP socket is bound", 10000));
    reflector.stop();
}

// A failed bind says why on standard error even when neither the display nor a file shows it.
TEST_F(CommandLineBinaryTest, AFailedStartUpReachesStandardErrorWhateverTheLevels) {
    const StationSocket holder(loopback(9), "127.0.0.1");
    dir.write("test.ini", "[Network]\nPort=" + std::to_string(holder.localPort()) + "\n");
    const ProcessOutcome outcome = run({"test.ini"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "Tarnwell: Cannot bind the UDP address, err: 98\n");
}

TEST_F(CommandLineBinaryTest, TheCheckOptionReadsAsStartUpDoesAndBindsNothing) {
    // The port is taken: a check that bound it would fail.
    const StationSocket holder(loopback(9), "127.0.0.1");
    const std::string network = "[Network]\nPort=" + std::to_string(holder.localPort()) + "\n";
    dir.write("good.ini", network + "Prot=1\n");
    ProcessOutcome outcome = run({"--check", "good.ini"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              "Warning: Unknown key Prot in [Network] of good.ini, ignored\n"
              "Tarnwell: good.ini is good\n");

    dir.write("bad.ini", "[Network]\nPort=abc\n[Access]\nBlockList=missing.list\n");
    outcome = run({"bad.ini", "--check"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err, ::testing::StartsWith("Error: Cannot use Port \"abc\" in [Network] "
                                                   "of bad.ini"));
    EXPECT_THAT(outcome.err, ::testing::HasSubstr("\nError: Cannot load the access lists: "));
    EXPECT_THAT(outcome.err, ::testing::EndsWith("\nTarnwell: bad.ini has 2 errors\n"));
    EXPECT_EQ(run({"--check", "missing.ini"}).status, 1);
}

// --check connects to nothing, so a bus elsewhere is safe to name here (TEST-NET-1).
TEST_F(CommandLineBinaryTest, ABusElsewhereWithoutAuthenticationIsRefusedUnlessAllowed) {
    const std::string cluster =
        "[Network]\nPort=42000\n[Cluster]\nServers=nats://192.0.2.1:4222\nRoom=r\nNode=n\n";
    dir.write("open.ini", cluster);
    ProcessOutcome outcome = run({"--check", "open.ini"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err, ::testing::HasSubstr("Error: Cannot join the cluster: a bus outside "
                                                  "this host is named without Credentials"));
    dir.write("allowed.ini", cluster + "AllowUnauthenticated=1\n");
    outcome = run({"--check", "allowed.ini"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_THAT(outcome.err, ::testing::HasSubstr("Warning: Cluster: no Credentials, Token or "
                                                  "User in [Cluster]"));
}

}  // namespace
