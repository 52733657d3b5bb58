// What a station that games the floor costs a real talker under SingleTalker=1. Links an
// attacker, a talker and a listener to a reflector on 127.0.0.1 and runs for the given seconds:
// the attacker sends one frame every second ("second"), or one frame and, 900 ms later, one
// with the end bit ("second-end": a new transmission every second, which no talk time-out
// ever cuts), or 64 attackers hop between rooms with an end frame each 50 times a second
// ("hoppers": every other frame on DG-ID 27, the rest on a room of the attacker's own from 30
// on; the reflector needs those rooms), while the talker and the listener are in room 27; the
// talker, starting 2.5 s in, talks in overs of 10 s at 10 frames a second, the last with the
// end bit, 2 s apart, as a real gateway does ("second-rekey": the attack "second" against a
// talker who keys up again 200 ms after each over, as do the talker against the hoppers). The
// listener counts what arrives of each. Prints one line of key=value figures.
//
//   floor_probe PORT [--attack second|second-end|second-rekey|hoppers] [--seconds N]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_target.h"
#include "bench/option_value.h"
#include "network/packets.h"
#include "network/protocol.h"
#include "tools/station/radio_frames.h"
#include "tools/station/station_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto FRAME_INTERVAL = std::chrono::milliseconds(100);
constexpr int FRAMES_PER_OVER = 100;
constexpr auto PAUSE_BETWEEN_OVERS = std::chrono::seconds(2);
constexpr auto QUICK_PAUSE_BETWEEN_OVERS = std::chrono::milliseconds(200);
constexpr auto TALKER_START = std::chrono::milliseconds(2500);
constexpr auto RELINK_INTERVAL = std::chrono::seconds(5);
constexpr int HOPPERS = 64;
constexpr auto HOP_INTERVAL = std::chrono::milliseconds(20);
constexpr uint8_t TALKERS_ROOM = 27;
constexpr uint8_t FIRST_HOPPERS_ROOM = 30;

void link(const StationSocket& station, const char* callsign) {
    for (int poll = 0; poll < 2; ++poll) {
        station.send(ysf::makePoll(callsign).data(), ysf::POLL_LENGTH);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    station.drain();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(
            "usage: floor_probe PORT [--attack second|second-end|second-rekey|hoppers] "
            "[--seconds N]\n",
            stderr);
        return 2;
    }
    const auto target = loopbackTarget("floor_probe", argv[1]);
    if (!target) {
        return 2;
    }
    std::string attack = "second";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--attack") == 0) {
            attack = argv[i + 1];
        }
    }
    const bool withEnd = attack == "second-end";
    const bool hopping = attack == "hoppers";
    const bool rekeysAtOnce = hopping || attack == "second-rekey";
    // With hoppers the talker and the listener meet in a room of their own.
    const std::optional<uint8_t> room =
        hopping ? std::optional<uint8_t>(TALKERS_ROOM) : std::nullopt;
    const auto runFor = std::chrono::seconds(optionValue(argc, argv, "--seconds", 60));

    const StationSocket attacker(*target);
    const StationSocket talker(*target);
    const StationSocket listener(*target);
    link(attacker, "ATTACKER");
    link(talker, "TALKER");
    link(listener, "LISTENER");
    std::vector<std::unique_ptr<StationSocket>> hoppers;
    for (int i = 0; hopping && i < HOPPERS; ++i) {
        hoppers.push_back(std::make_unique<StationSocket>(*target));
        link(*hoppers.back(), ("HOP" + std::to_string(i)).c_str());
    }
    if (room) {
        const auto join = talkFrame("LISTENER", "LISTENER", "CQCQCQ", 0, 1, room);
        listener.send(join.data(), join.size());
    }

    const auto start = Clock::now();
    const auto end = start + runFor;
    std::atomic<bool> stop{false};
    std::atomic<long> heardTalker{0};
    std::atomic<long> heardAttacker{0};
    std::thread hearing([&] {
        while (!stop) {
            const auto datagram = listener.receive(50);
            if (!datagram || datagram->size() != ysf::DATA_LENGTH) {
                continue;
            }
            const char* gateway =
                reinterpret_cast<const char*>(datagram->data() + ysf::GATEWAY_OFFSET);
            (std::strncmp(gateway, "TALKER", 6) == 0 ? heardTalker : heardAttacker)++;
        }
    });
    std::thread attacking([&] {
        if (hopping) {
            long hop = 0;
            for (auto due = start; due < end && !stop; due += HOP_INTERVAL, ++hop) {
                std::this_thread::sleep_until(due);
                for (int i = 0; i < HOPPERS; ++i) {
                    const std::string name = "HOP" + std::to_string(i);
                    const auto dgId = static_cast<uint8_t>(
                        hop % 2 == 0 ? TALKERS_ROOM : FIRST_HOPPERS_ROOM + i % 60);
                    const auto frame = talkFrame(name, name, "CQCQCQ", 0, 1, dgId);
                    hoppers[static_cast<std::size_t>(i)]->send(frame.data(), frame.size());
                }
            }
            return;
        }
        const auto frame = ysf::makeDataPacket("ATTACKER", "M0BAD", "CQCQCQ", 0);
        const auto last =
            ysf::makeDataPacket("ATTACKER", "M0BAD", "CQCQCQ", ysf::END_OF_TRANSMISSION_BIT);
        for (auto due = start; due < end && !stop; due += std::chrono::seconds(1)) {
            std::this_thread::sleep_until(due);
            attacker.send(frame.data(), frame.size());
            if (withEnd) {
                std::this_thread::sleep_until(due + std::chrono::milliseconds(900));
                attacker.send(last.data(), last.size());
            }
        }
    });

    long sent = 0;
    auto lastRelink = start;
    auto due = start + TALKER_START;
    while (due + FRAMES_PER_OVER * FRAME_INTERVAL < end) {
        for (int f = 0; f < FRAMES_PER_OVER; ++f, due += FRAME_INTERVAL) {
            std::this_thread::sleep_until(due);
            const auto packet = talkFrame("TALKER", "G4ABC", "CQCQCQ", f, FRAMES_PER_OVER, room);
            talker.send(packet.data(), packet.size());
            ++sent;
            if (Clock::now() - lastRelink >= RELINK_INTERVAL) {
                // The stations poll as gateways do, so that none expires.
                talker.send(ysf::makePoll("TALKER").data(), ysf::POLL_LENGTH);
                attacker.send(ysf::makePoll("ATTACKER").data(), ysf::POLL_LENGTH);
                listener.send(ysf::makePoll("LISTENER").data(), ysf::POLL_LENGTH);
                for (std::size_t i = 0; i < hoppers.size(); ++i) {
                    const auto poll = ysf::makePoll("HOP" + std::to_string(i));
                    hoppers[i]->send(poll.data(), ysf::POLL_LENGTH);
                }
                lastRelink = Clock::now();
            }
        }
        due += rekeysAtOnce ? std::chrono::duration_cast<Clock::duration>(QUICK_PAUSE_BETWEEN_OVERS)
                            : std::chrono::duration_cast<Clock::duration>(PAUSE_BETWEEN_OVERS);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    attacking.join();
    hearing.join();
    const long heard = heardTalker;
    std::printf(
        "attack=%s talker_sent=%ld talker_heard=%ld talker_lost=%.3f%% attacker_heard=%ld\n",
        attack.c_str(), sent, heard,
        sent > 0 ? 100.0 * static_cast<double>(sent - heard) / static_cast<double>(sent) : 0.0,
        heardAttacker.load());
    return 0;
}
