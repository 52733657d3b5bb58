/*
 * Picks the command from the first argument and hands the remaining words to its run function,
 * whose result becomes the process's exit status. Help goes to stdout with a status of success,
 * while a missing or unknown command prints the usage to stderr and returns the status for bad
 * arguments.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "tools/station/commands.h"

namespace {

const char USAGE[] =
    "Usage: tarnwell-station COMMAND ...\n"
    "  status HOST[:PORT]                  ask a reflector for its status\n"
    "  link HOST[:PORT] CALLSIGN           link as a station and print the frames relayed\n"
    "  talk HOST[:PORT] CALLSIGN           link and send one transmission\n"
    "  load HOST[:PORT] --stations N       simulate many stations and measure the relay\n"
    "Run 'tarnwell-station COMMAND --help' for the options of a command.\n";

}  // namespace

int main(int argc, char** argv) {
    // Must come first: argv[1] and the range starting at argv + 2 are valid only with at least two
    // arguments.
    if (argc < 2) {
        std::fputs(USAGE, stderr);
        return EXIT_BAD_ARGUMENTS;
    }
    const std::string command = argv[1];
    // Leaves out the program and command names. It is empty when nothing follows the command.
    const std::vector<std::string> words(argv + 2, argv + argc);
    if (command == "status") {
        return runStatusCommand(words);
    }
    if (command == "link") {
        return runLinkCommand(words);
    }
    if (command == "talk") {
        return runTalkCommand(words);
    }
    if (command == "load") {
        return runLoadCommand(words);
    }
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(USAGE, stdout);
        return EXIT_OK;
    }
    std::fprintf(stderr, "tarnwell-station: unknown command '%s'\n%s", command.c_str(), USAGE);
    return EXIT_BAD_ARGUMENTS;
}
