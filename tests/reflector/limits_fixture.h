#pragma once

#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/reflector/reflector_fixture.h"

// A reflector with the access lists and the abuse limits at their defaults unless a test sets a
// key, and the steps the tests of the limits share.
class LimitsFixture : public ReflectorFixture {
  protected:
    LimitsFixture() { limitSettings = ""; }

    // Starts with the block list `blocked` (and the allow list `allowed`, when given).
    void startWithLists(const std::string& blocked, const std::string& allowed = "",
                        const std::string& settings = "") {
        blockList = dir.write("block.list", blocked);
        std::string access = "\n[Access]\nBlockList=" + blockList + "\n";
        if (!allowed.empty()) {
            access += "AllowList=" + dir.write("allow.list", allowed) + "\n";
        }
        startReflector(settings + access);
    }

    // Links a station with two polls, as a gateway does in its first 5 s, and drains it.
    void linkStation(const StationSocket& station, const std::string& callsign) {
        poll(station, callsign);
        poll(station, callsign);
        station.drain();
    }

    // Links three stations, by default as G4ABC, M0XYZ and 2E0QQQ, and drains the log.
    void linkThree(const StationSocket& alpha, const StationSocket& bravo,
                   const StationSocket& charlie, const char* alphaCallsign = "G4ABC",
                   const char* bravoCallsign = "M0XYZ", const char* charlieCallsign = "2E0QQQ") {
        linkStation(alpha, alphaCallsign);
        linkStation(bravo, bravoCallsign);
        linkStation(charlie, charlieCallsign);
        logged();
    }

    // Passes of 0 ms for a while, so that a reading of the lists that a pass asked for is done
    // and taken before the loop's clock moves on; the messages logged meanwhile.
    std::vector<std::string> settle() {
        std::vector<std::string> lines;
        for (int wait = 0; wait < 200; ++wait) {
            pass(0);
            for (std::string& line : logged()) {
                lines.push_back(std::move(line));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return lines;
    }

    // Links GW1, GW2 and LISTEN; GW1 talks as G4ABC for 2.5 s, 10 frames a second, so that a
    // TalkTimeout of 2 s cuts it off.
    void talkUntilCutOff(const StationSocket& talker, const StationSocket& other,
                         const StationSocket& listener) {
        linkStation(talker, "GW1");
        linkStation(other, "GW2");
        linkStation(listener, "LISTEN");
        for (int frame = 0; frame < 25; ++frame) {
            send(talker, dataPacket("GW1", "G4ABC", "CQCQCQ"));
            pass(100);
        }
        framesAt(listener);
        ASSERT_THAT(logged(), ::testing::Contains(::testing::StartsWith("Cutting off ")));
    }

    // A new block list with a later modification time than the old one.
    void rewriteBlockList(const std::string& text) {
        const auto before = std::filesystem::last_write_time(blockList);
        dir.write("block.list", text);
        std::filesystem::last_write_time(blockList, before + std::chrono::seconds(1));
    }

    std::string blockList;
};
