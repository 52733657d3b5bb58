/*
 * Walks the arguments once, returning early on a version or usage request and otherwise keeping
 * the last file name.
 */
#include "reflector/command_line.h"

#include "reflector/version.h"

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine result{CommandLine::Action::Run, DEFAULT_INI_FILE};
    for (const std::string& argument : arguments) {
        if (argument == "-v" || argument == "--version") {
            result.action = CommandLine::Action::PrintVersion;
            return result;
        }
        if (argument == "--check") {
            // No return here: in `--check my.ini` the name after it must still be taken.
            result.action = CommandLine::Action::Check;
            continue;
        }
        if (!argument.empty() && argument[0] == '-') {
            result.action = CommandLine::Action::PrintUsage;
            return result;
        }
        result.fileName = argument;
    }
    return result;
}
