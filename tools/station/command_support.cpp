/*
 * Holds the steps that the station commands share: checking arguments, linking to a reflector and
 * tidying text fields. startCommand turns the words into arguments and a target, or has already
 * printed the reason and set the exit status when it returns nothing. linkAs sends polls over a
 * given socket and relies on awaitPollAnswer for the replies.
 */
#include "tools/station/command_support.h"

#include <cstdio>
#include <utility>

#include "network/packets.h"
#include "platform/process_signals.h"
#include "tools/station/commands.h"

int badArguments(const char* command, const std::string& error, const char* usage) {
    std::fprintf(stderr, "tarnwell-station %s: %s\n%s", command, error.c_str(), usage);
    return EXIT_BAD_ARGUMENTS;
}

// Help is answered before the positional arguments are counted, so "status --help" works without a
// host. positionalCount must be at least 1, because the first positional word is read as the
// target. On success exitStatus still holds EXIT_BAD_ARGUMENTS, so the caller needs a status of
// its own.
std::optional<CommandStart> startCommand(const char* command, const std::vector<std::string>& words,
                                         const std::set<std::string>& known,
                                         std::size_t positionalCount, const char* positionalHint,
                                         const char* usage, int& exitStatus) {
    exitStatus = EXIT_BAD_ARGUMENTS;
    std::string error;
    auto arguments = parseArguments(words, known, error);
    if (!arguments) {
        badArguments(command, error, usage);
        return std::nullopt;
    }
    if (arguments->help) {
        std::fputs(usage, stdout);
        exitStatus = EXIT_OK;
        return std::nullopt;
    }
    if (arguments->positional.size() != positionalCount) {
        badArguments(command, positionalHint, usage);
        return std::nullopt;
    }
    const auto target = parseTarget(arguments->positional[0], error);
    if (!target) {
        badArguments(command, error, usage);
        return std::nullopt;
    }
    return CommandStart{std::move(*arguments), *target};
}

bool checkCallsign(const char* command, const std::string& callsign, const char* usage) {
    if (isValidCallsign(callsign)) {
        return true;
    }
    badArguments(command, "bad callsign '" + callsign + "': 1 to 10 printable characters", usage);
    return false;
}

namespace {

// Waits in slices of 100 ms so that a stop request is noticed soon. A timeout of 250 allows three
// receives; packets other than poll answers are dropped and use up a slice as well.
bool awaitPollAnswer(const StationSocket& socket, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 100) {
        const auto answer = socket.receive(100);
        if (answer && answer->size() == ysf::POLL_LENGTH &&
            ysf::hasTag(answer->data(), ysf::POLL_TAG)) {
            return true;
        }
        if (platform::stopRequested()) {
            return false;
        }
    }
    return false;
}

}  // namespace

bool linkAs(const StationSocket& socket, const std::string& callsign, int timeoutMs) {
    const auto poll = ysf::makePoll(callsign);
    socket.send(poll.data(), poll.size());
    if (!awaitPollAnswer(socket, timeoutMs)) {
        return false;
    }
    // A reflector may relay only to stations that have polled twice (a single spoofed poll
    // must not make it send anything more); the second poll makes this one heard at once.
    socket.send(poll.data(), poll.size());
    // Takes the second answer off the socket so that the caller does not meet it later. Its
    // absence does not matter, since the first answer already proved the link.
    awaitPollAnswer(socket, timeoutMs);
    return true;
}

// Cuts the padding of a fixed-width field: "G4ABC     " gives "G4ABC", and a field of spaces alone
// gives an empty string. Leading spaces stay.
std::string trimmed(const std::string& field) {
    const std::size_t end = field.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : field.substr(0, end + 1);
}
