/*
 * Links as a station, sends one paced transmission and unlinks. Every argument is checked before
 * the socket is opened, so a bad one sends nothing. talkFrame() builds each frame from the running
 * count, and the loop mixes in polls to the reflector while talking. A stop request ends the loop
 * early but still leads to the unlink and the summary.
 */
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "network/packets.h"
#include "network/protocol.h"
#include "platform/process_signals.h"
#include "tools/station/command_support.h"
#include "tools/station/commands.h"
#include "tools/station/radio_frames.h"

namespace {

const char USAGE[] =
    "Usage: tarnwell-station talk HOST[:PORT] CALLSIGN [--source SRC] [--dest DST] [--frames N]\n"
    "                             [--dgid G]\n"
    "  Links as CALLSIGN, sends one transmission of N data frames (default 10, at most 36000)\n"
    "  at 10 frames per second from SRC (default CALLSIGN) to DST (default CQCQCQ), the last\n"
    "  with the end bit, then unlinks. With --dgid (0 to 99) the frames carry a radio's sync\n"
    "  and FICH with that DG-ID: a header, communication frames, a terminator. Exit status 0\n"
    "  when sent, 1 when the reflector did not answer the poll, 2 for bad arguments.\n";

constexpr auto FRAME_PERIOD = std::chrono::milliseconds(100);
// At 100 ms a frame, 50 frames make one poll every 5 s.
constexpr int FRAMES_PER_POLL = 50;

}  // namespace

int runTalkCommand(const std::vector<std::string>& words) {
    int exitStatus = EXIT_OK;
    const auto start = startCommand("talk", words, {"--source", "--dest", "--frames", "--dgid"}, 2,
                                    "give HOST[:PORT] and CALLSIGN", USAGE, exitStatus);
    if (!start) {
        return exitStatus;
    }
    const std::string& callsign = start->arguments.positional[1];
    const std::string source = textOption(start->arguments, "--source", callsign);
    const std::string destination = textOption(start->arguments, "--dest", "CQCQCQ");
    // The source and destination are held to the same check as the callsign, whether given or
    // defaulted.
    for (const std::string& name : {callsign, source, destination}) {
        if (!checkCallsign("talk", name, USAGE)) {
            return EXIT_BAD_ARGUMENTS;
        }
    }
    std::string error;
    const auto frames = numberOption(start->arguments, "--frames", 10, 1, 36000, error);
    if (!frames) {
        return badArguments("talk", error, USAGE);
    }
    std::optional<uint8_t> dgId;
    // Presence is tested separately because 0 is a valid DG-ID. Without the option `dgId` stays
    // unset, and talkFrame() then adds no sync or FICH.
    if (start->arguments.options.count("--dgid") != 0) {
        const auto number = numberOption(start->arguments, "--dgid", 0, 0, 99, error);
        if (!number) {
            return badArguments("talk", error, USAGE);
        }
        // The range of 0 to 99 checked above fits the narrower type.
        dgId = static_cast<uint8_t>(*number);
    }

    // Comes before linking, so that a stop asked for from then on can be seen by the loop below
    // and the station still unlinks.
    platform::catchProcessSignals();
    const StationSocket socket(start->target);
    // Waits up to 2000 ms for an answer; no data frame is sent without one.
    if (!linkAs(socket, callsign, 2000)) {
        std::fprintf(stderr, "tarnwell-station talk: no answer from the reflector\n");
        return EXIT_NO_ANSWER;
    }

    const auto poll = ysf::makePoll(callsign);
    auto nextFrame = std::chrono::steady_clock::now();
    int64_t sent = 0;
    while (sent < *frames && !platform::stopRequested()) {
        // `sent` is still the index of this frame, counted from 0, and is raised only afterwards.
        // The frame with index *frames - 1 gets the end bit.
        const auto packet = talkFrame(callsign, source, destination, sent, *frames, dgId);
        socket.send(packet.data(), packet.size());
        ++sent;
        // Tested after the increment, so the first poll follows frame 50 and a transmission of 49
        // frames or fewer sends none here.
        if (sent % FRAMES_PER_POLL == 0) {
            socket.send(poll.data(), poll.size());
        }
        // Advances from the previous due time rather than from now, so time spent sending does not
        // add up: frame index 30 is due 3 s after the first. The wait also follows the last frame,
        // which puts one period before the unlink.
        nextFrame += FRAME_PERIOD;
        std::this_thread::sleep_until(nextFrame);
    }
    socket.sendTag(ysf::UNLINK_TAG);
    // Reports the frames handed to the socket, which are fewer than asked for after an early stop.
    std::printf("sent %lld frames as %s from %s to %s\n", static_cast<long long>(sent),
                callsign.c_str(), source.c_str(), destination.c_str());
    return EXIT_OK;
}
