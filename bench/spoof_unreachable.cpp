// A spoofed poll against a reflector on 127.0.0.1: through a raw socket (root only, loopback
// only) it sends a poll whose source is a closed port on 127.0.0.2, where nothing listens,
// while a real station talks at 10 frames a second to another. It asks the status count after
// every frame, so it sees when the spoofed station is gone, and prints how many frames and
// milliseconds that took, and whether the real listener got every frame. Then it spoofs a
// second poll and lets nobody talk, to time the removal by the periodic polls alone.
//
//   spoof_unreachable PORT [--frames N] [--quiet-seconds S]
//
// Exits 77, saying so, when it may not open a raw socket.

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_target.h"
#include "bench/option_value.h"
#include "bench/spoofed_datagram.h"
#include "network/packets.h"
#include "network/protocol.h"
#include "tools/station/station_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* SPOOFED_ADDRESS = "127.0.0.2";

// A port on 127.0.0.2 that was free a moment ago and has no socket now.
uint16_t closedPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, SPOOFED_ADDRESS, &local.sin_addr);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    ::close(fd);
    return ntohs(local.sin_port);
}

// Sends "YSFP" + `callsign` to the reflector as if from 127.0.0.2:`sourcePort`.
bool sendSpoofedPoll(int raw, uint16_t reflectorPort, uint16_t sourcePort,
                     const std::string& callsign) {
    const auto poll = ysf::makePoll(callsign);
    in_addr spoofed{};
    ::inet_pton(AF_INET, SPOOFED_ADDRESS, &spoofed);
    return sendSpoofed(raw, ntohl(spoofed.s_addr), sourcePort, reflectorPort,
                       std::span<const uint8_t>(poll.data(), poll.size()));
}

// The count field of the status reply; -1 when none came.
int linkedCount(const StationSocket& asker) {
    asker.drain();
    asker.send("YSFS");
    const auto reply = asker.receive(500);
    if (!reply || reply->size() != ysf::STATUS_REPLY_LENGTH) {
        return -1;
    }
    return std::stoi(std::string(reply->begin() + ysf::STATUS_COUNT_OFFSET, reply->end()));
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: spoof_unreachable PORT [--frames N] [--quiet-seconds S]\n", stderr);
        return 2;
    }
    const auto target = loopbackTarget("spoof_unreachable", argv[1]);
    if (!target) {
        return 2;
    }
    const long frames = optionValue(argc, argv, "--frames", 100);
    const long quietSeconds = optionValue(argc, argv, "--quiet-seconds", 30);
    const int raw = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    if (raw < 0) {
        std::printf("skipped: a raw socket needs root (%s)\n", std::strerror(errno));
        return 77;
    }

    const StationSocket talker(*target);
    const StationSocket listener(*target);
    const StationSocket asker(*target);
    talker.send(ysf::makePoll("TALKER").data(), ysf::POLL_LENGTH);
    listener.send(ysf::makePoll("LISTENER").data(), ysf::POLL_LENGTH);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!sendSpoofedPoll(raw, static_cast<uint16_t>(target->port), closedPort(), "SPOOFED")) {
        std::printf("failed: the spoofed poll was not sent (%s)\n", std::strerror(errno));
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int linked = linkedCount(asker);
    listener.drain();

    const auto frame = ysf::makeDataPacket("TALKER", "G4ABC", "CQCQCQ", 0);
    const auto talkStart = Clock::now();
    long removedAfterFrames = -1;
    double removedAfterMs = -1;
    std::size_t heard = 0;
    for (long sent = 1; sent <= frames; ++sent) {
        const auto due = Clock::now() + std::chrono::milliseconds(100);
        talker.send(frame.data(), frame.size());
        if (removedAfterFrames < 0 && linkedCount(asker) == linked - 1) {
            removedAfterFrames = sent;
            removedAfterMs = msSince(talkStart);
        }
        std::this_thread::sleep_until(due);
        while (const auto datagram = listener.tryReceive()) {
            heard += datagram->size() == ysf::DATA_LENGTH ? 1u : 0u;
        }
    }

    if (!sendSpoofedPoll(raw, static_cast<uint16_t>(target->port), closedPort(), "SPOOFED2")) {
        std::printf("failed: the second spoofed poll was not sent (%s)\n", std::strerror(errno));
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int quietLinked = linkedCount(asker);
    const auto quietStart = Clock::now();
    double quietRemovedAfterMs = -1;
    while (msSince(quietStart) < static_cast<double>(quietSeconds) * 1000) {
        if (linkedCount(asker) == quietLinked - 1) {
            quietRemovedAfterMs = msSince(quietStart);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(raw);
    std::printf(
        "spoofed_linked=%d removed_after_frames=%ld removed_after_ms=%.0f listener_frames=%zu/%ld "
        "quiet_removed_after_ms=%.0f\n",
        linked == 3 ? 1 : 0, removedAfterFrames, removedAfterMs, heard, frames,
        quietRemovedAfterMs);
    return 0;
}
