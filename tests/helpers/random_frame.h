#pragma once

#include <array>
#include <cstdint>
#include <random>

#include "network/protocol.h"

// A data datagram of random bytes from `seed`, so that a codec that touched anything beyond
// its own bits shows.
inline std::array<uint8_t, ysf::DATA_LENGTH> randomFrame(uint32_t seed) {
    std::mt19937 random(seed);
    std::array<uint8_t, ysf::DATA_LENGTH> frame{};
    for (uint8_t& byte : frame) {
        byte = static_cast<uint8_t>(random());
    }
    return frame;
}
