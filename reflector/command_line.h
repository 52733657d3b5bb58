#pragma once

#include <string>
#include <vector>

// What the command line `[-v|--version] [--check] [filename]` asks for. Arguments are taken
// first to last: "-v" or "--version" decides for the version line, "--check" asks for a check
// of the configuration instead of a run, any other argument beginning with '-' decides for the
// usage line; otherwise the last file name (an empty one too) wins.
struct CommandLine {
    enum class Action { Run, Check, PrintVersion, PrintUsage };

    Action action = Action::Run;
    std::string fileName;
};

CommandLine parseCommandLine(const std::vector<std::string>& arguments);
