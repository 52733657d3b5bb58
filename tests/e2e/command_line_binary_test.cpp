#include <gtest/gtest.h>

#include <filesystem>

#include "tests/helpers/child_process.h"
#include "tests/helpers/temp_dir.h"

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

}  // namespace
