/*
 * Asks a reflector for its status once and prints the parsed reply. Arguments are checked before a
 * socket is opened, then one request is sent and one reply awaited. The request is not repeated,
 * so a lost datagram ends as no answer.
 */
#include <cstdio>

#include "network/packets.h"
#include "network/protocol.h"
#include "tools/station/command_support.h"
#include "tools/station/commands.h"

namespace {

const char USAGE[] =
    "Usage: tarnwell-station status HOST[:PORT] [--timeout SECONDS]\n"
    "  Sends a status request (port 42000 unless given) and prints the reply's identifier,\n"
    "  name, description and number of linked stations. Waits up to --timeout seconds\n"
    "  (default 2). Exit status 0 for a well-formed 42-byte reply, 1 for none or a malformed\n"
    "  one, 2 for bad arguments.\n";

}  // namespace

int runStatusCommand(const std::vector<std::string>& words) {
    int exitStatus = EXIT_OK;
    const auto start =
        startCommand("status", words, {"--timeout"}, 1, "give HOST[:PORT]", USAGE, exitStatus);
    // startCommand() leaves the status to exit with in `exitStatus` when there is nothing to run.
    if (!start) {
        return exitStatus;
    }
    std::string error;
    // Whole seconds, 2 by default and from 1 to 60.
    const auto timeout = numberOption(start->arguments, "--timeout", 2, 1, 60, error);
    if (!timeout) {
        return badArguments("status", error, USAGE);
    }

    const StationSocket socket(start->target);
    if (!socket.isOpen() || !socket.sendTag(ysf::STATUS_TAG)) {
        std::perror("tarnwell-station status: cannot send the request");
        return EXIT_NO_ANSWER;
    }
    // The option's upper limit gives 60000 ms, which fits an int.
    const auto reply = socket.receive(static_cast<int>(*timeout * 1000));
    if (!reply) {
        std::fprintf(stderr, "tarnwell-station status: no reply within %lld s\n",
                     static_cast<long long>(*timeout));
        return EXIT_NO_ANSWER;
    }
    // The reply is parsed from its actual size, so one of the wrong form is reported with its
    // length instead of being printed.
    const auto status = ysf::parseStatusReply(reply->data(), reply->size());
    if (!status) {
        std::fprintf(stderr, "tarnwell-station status: malformed reply of %zu bytes\n",
                     reply->size());
        return EXIT_NO_ANSWER;
    }
    // The identifier is padded to five digits, so 42 prints as 00042. The trimmed strings are
    // temporaries that live until printf returns.
    std::printf("identifier: %05u\nname: %s\ndescription: %s\nlinked: %u\n", status->identifier,
                trimmed(status->name).c_str(), trimmed(status->description).c_str(), status->count);
    return EXIT_OK;
}
