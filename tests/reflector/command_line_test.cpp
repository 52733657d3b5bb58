/*
 * Feeds argument lists to parseCommandLine and compares the action chosen and, for a run, the
 * settings file name.
 */
#include "reflector/command_line.h"

#include <gtest/gtest.h>

namespace {

using Action = CommandLine::Action;

// `fileName` has meaning for Action::Run alone; the other cases leave it empty and it is not
// compared.
struct Case {
    std::vector<std::string> arguments;
    Action action;
    std::string fileName;
};

class CommandLineTest : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLineTest, TheFirstOptionDecidesAndTheLastFileNameWins) {
    const Case& c = GetParam();
    const CommandLine result = parseCommandLine(c.arguments);
    EXPECT_EQ(result.action, c.action);
    if (c.action == Action::Run) {
        EXPECT_EQ(result.fileName, c.fileName);
    }
}

// With no arguments the default name is used, while an empty argument still replaces an earlier
// name. A lone "-" counts as an option, and options match whole: "-vv" and "--versions" are not
// the version option.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    ::testing::Values(
        Case{{}, Action::Run, "Tarnwell.ini"}, Case{{"a.ini"}, Action::Run, "a.ini"},
        Case{{"a.ini", "b.ini"}, Action::Run, "b.ini"}, Case{{"a.ini", ""}, Action::Run, ""},
        Case{{"-v"}, Action::PrintVersion, ""}, Case{{"--version"}, Action::PrintVersion, ""},
        Case{{"a.ini", "-v"}, Action::PrintVersion, ""},
        Case{{"-v", "-x"}, Action::PrintVersion, ""}, Case{{"-x", "-v"}, Action::PrintUsage, ""},
        Case{{"-"}, Action::PrintUsage, ""}, Case{{"-V"}, Action::PrintUsage, ""},
        Case{{"-vv"}, Action::PrintUsage, ""}, Case{{"--versions"}, Action::PrintUsage, ""},
        Case{{"--help"}, Action::PrintUsage, ""}));

}  // namespace
