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

    // A new block list with a later modification time than the old one.
    void rewriteBlockList(const std::string& text) {
        const auto before = std::filesystem::last_write_time(blockList);
        dir.write("block.list", text);
        std::filesystem::last_write_time(blockList, before + std::chrono::seconds(1));
    }

    std::string blockList;
};
