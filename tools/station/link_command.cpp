#include <chrono>
#include <cstdio>

#include "network/packets.h"
#include "network/protocol.h"
#include "tools/station/command_support.h"
#include "tools/station/commands.h"

namespace {

const char USAGE[] =
    "Usage: tarnwell-station link HOST[:PORT] CALLSIGN [--seconds S]\n"
    "  Links to the reflector as CALLSIGN (polling every 5 s) and prints every data frame\n"
    "  relayed to it, for S seconds (default 3600) or until Ctrl-C; then unlinks.\n"
    "  Exit status 0 when linked, 1 when the reflector did not answer, 2 for bad arguments.\n";

constexpr auto POLL_PERIOD = std::chrono::seconds(5);

void printFrame(const std::vector<uint8_t>& datagram) {
    const ysf::DataFields fields = ysf::readDataFields(datagram.data());
    std::printf("frame gateway=%s source=%s destination=%s end=%d\n",
                trimmed(fields.gateway).c_str(), trimmed(fields.source).c_str(),
                trimmed(fields.destination).c_str(), fields.endOfTransmission ? 1 : 0);
    std::fflush(stdout);
}

}  // namespace

int runLinkCommand(const std::vector<std::string>& words) {
    std::string error;
    const auto arguments = parseArguments(words, {"--seconds"}, error);
    if (!arguments) {
        return badArguments("link", error, USAGE);
    }
    if (arguments->help) {
        std::fputs(USAGE, stdout);
        return EXIT_OK;
    }
    if (arguments->positional.size() != 2) {
        return badArguments("link", "give HOST[:PORT] and CALLSIGN", USAGE);
    }
    const auto target = targetArgument("link", *arguments, USAGE);
    if (!target) {
        return EXIT_BAD_ARGUMENTS;
    }
    const std::string& callsign = arguments->positional[1];
    if (!isValidCallsign(callsign)) {
        return badArguments("link", "bad callsign '" + callsign + "': 1 to 10 printable characters",
                            USAGE);
    }
    const auto seconds = numberOption(*arguments, "--seconds", 3600, 1, 86400, error);
    if (!seconds) {
        return badArguments("link", error, USAGE);
    }

    catchStopSignals();
    const StationSocket socket(*target);
    if (!linkAs(socket, callsign, 2000)) {
        std::fprintf(stderr, "tarnwell-station link: no answer from the reflector\n");
        return EXIT_NO_ANSWER;
    }
    std::printf("linked as %s\n", callsign.c_str());
    std::fflush(stdout);

    const auto poll = ysf::makePoll(callsign);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(*seconds);
    auto nextPoll = start + POLL_PERIOD;
    while (!stopRequested() && std::chrono::steady_clock::now() < end) {
        if (std::chrono::steady_clock::now() >= nextPoll) {
            socket.send(poll.data(), poll.size());
            nextPoll += POLL_PERIOD;
        }
        const auto datagram = socket.receive(100);
        if (datagram && datagram->size() >= ysf::DATA_LENGTH &&
            ysf::hasTag(datagram->data(), ysf::DATA_TAG)) {
            printFrame(*datagram);
        }
    }
    socket.send(reinterpret_cast<const uint8_t*>(ysf::UNLINK_TAG), ysf::TAG_LENGTH);
    std::printf("unlinked\n");
    return EXIT_OK;
}
