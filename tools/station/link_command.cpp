/*
 * Links one station to a reflector, prints the data frames relayed to it and unlinks at the end.
 * The words are checked before a socket is opened; then linkAs makes the link, an optional options
 * packet follows, and one loop alternates between polling to keep the link and waiting briefly for
 * a datagram. Nothing runs in parallel, so the length of that wait bounds how late a poll or a
 * stop can be.
 */
#include <chrono>
#include <cstdio>
#include <string>

#include "network/gateway_options.h"
#include "network/packets.h"
#include "network/protocol.h"
#include "platform/process_signals.h"
#include "tools/station/command_support.h"
#include "tools/station/commands.h"
#include "tools/station/radio_frames.h"

namespace {

const char USAGE[] =
    "Usage: tarnwell-station link HOST[:PORT] CALLSIGN [--seconds S] [--options TEXT]\n"
    "  Links to the reflector as CALLSIGN (polling every 5 s) and prints every data frame\n"
    "  relayed to it (with its DG-ID when its FICH decodes), for S seconds (default 3600) or\n"
    "  until Ctrl-C; then unlinks. With --options it sends a YSFO packet of TEXT (up to 36\n"
    "  characters, such as \"27,92\": the rooms to listen to) once linked.\n"
    "  Exit status 0 when linked, 1 when the reflector did not answer, 2 for bad arguments.\n";

constexpr auto POLL_PERIOD = std::chrono::seconds(5);

// readDataFields gets a bare pointer and no length, so the caller must have checked the datagram's
// length and tag first.
void printFrame(const std::vector<uint8_t>& datagram) {
    const ysf::DataFields fields = ysf::readDataFields(datagram.data());
    std::string fich;
    if (datagram.size() >= ysf::DATA_LENGTH) {
        fich = describeFich(
            std::span<const uint8_t, ysf::DATA_LENGTH>(datagram.data(), ysf::DATA_LENGTH));
    }
    std::printf("frame gateway=%s source=%s destination=%s end=%d%s\n",
                trimmed(fields.gateway).c_str(), trimmed(fields.source).c_str(),
                trimmed(fields.destination).c_str(), fields.endOfTransmission ? 1 : 0,
                fich.c_str());
    std::fflush(stdout);
}

}  // namespace

int runLinkCommand(const std::vector<std::string>& words) {
    int exitStatus = EXIT_OK;
    const auto start = startCommand("link", words, {"--seconds", "--options"}, 2,
                                    "give HOST[:PORT] and CALLSIGN", USAGE, exitStatus);
    if (!start) {
        return exitStatus;
    }
    const std::string& callsign = start->arguments.positional[1];
    if (!checkCallsign("link", callsign, USAGE)) {
        return EXIT_BAD_ARGUMENTS;
    }
    std::string error;
    const auto seconds = numberOption(start->arguments, "--seconds", 3600, 1, 86400, error);
    if (!seconds) {
        return badArguments("link", error, USAGE);
    }

    if (textOption(start->arguments, "--options", "").size() > ysf::OPTIONS_TEXT_LENGTH) {
        return badArguments("link", "--options takes up to 36 characters", USAGE);
    }

    // Comes before linking, so that a Ctrl-C while linked ends the loop below and the unlink still
    // goes out.
    platform::catchProcessSignals();
    const StationSocket socket(start->target);
    if (!linkAs(socket, callsign, 2000)) {
        std::fprintf(stderr, "tarnwell-station link: no answer from the reflector\n");
        return EXIT_NO_ANSWER;
    }
    std::printf("linked as %s\n", callsign.c_str());
    std::fflush(stdout);
    // Tests for the option itself, not for its text: an empty --options still sends a packet.
    if (start->arguments.options.count("--options") != 0) {
        const auto options =
            ysf::makeOptions(callsign, textOption(start->arguments, "--options", ""));
        socket.send(options.data(), options.size());
    }

    const auto poll = ysf::makePoll(callsign);
    const auto linkedAt = std::chrono::steady_clock::now();
    const auto end = linkedAt + std::chrono::seconds(*seconds);
    // linkAs has just polled, so the next poll is due one period later. Adding the period to the
    // due time rather than to the current time keeps delays from adding up: after a poll sent at
    // 5.08 s the next is still due at 10 s.
    auto nextPoll = linkedAt + POLL_PERIOD;
    while (!platform::stopRequested() && std::chrono::steady_clock::now() < end) {
        if (std::chrono::steady_clock::now() >= nextPoll) {
            socket.send(poll.data(), poll.size());
            nextPoll += POLL_PERIOD;
        }
        // Waits at most 100 ms, so that a stop request, the end time and a due poll are noticed
        // about that soon.
        const auto datagram = socket.receive(100);
        if (datagram && datagram->size() >= ysf::DATA_LENGTH &&
            ysf::hasTag(datagram->data(), ysf::DATA_TAG)) {
            printFrame(*datagram);
        }
    }
    socket.sendTag(ysf::UNLINK_TAG);
    std::printf("unlinked\n");
    return EXIT_OK;
}
