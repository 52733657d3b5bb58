#pragma once

#include <array>
#include <cstdint>
#include <string>

// Radios' data blocks (20 bytes: a counter, a command, the radio type, data, the end mark 0x03
// and the 8-bit sum of the bytes before it) as a test makes them.

// `block` with its end mark and, as its last byte, the sum of the 19 before it.
inline std::array<uint8_t, 20> withEndAndSum(std::array<uint8_t, 20> block) {
    block[18] = 0x03;
    uint8_t sum = 0;
    for (std::size_t i = 0; i < 19; ++i) {
        sum = static_cast<uint8_t>(sum + block[i]);
    }
    block[19] = sum;
    return block;
}

// A block of the position command of radio type 0x28 (an FT-2D): `latitude` the six Mic-E
// latitude characters, then the longitude's three information bytes, and speed and course
// bytes that are not read.
inline std::array<uint8_t, 20> positionBlock(const std::string& latitude,
                                             std::array<uint8_t, 3> longitude) {
    std::array<uint8_t, 20> block{0x01, 0x22, 0x62, 0x5F, 0x28};
    for (std::size_t i = 0; i < 6; ++i) {
        block[5 + i] = static_cast<uint8_t>(latitude[i]);
    }
    block[11] = longitude[0];
    block[12] = longitude[1];
    block[13] = longitude[2];
    block[14] = 0x1C;
    block[15] = 0x1C;
    block[16] = 0x1C;
    return withEndAndSum(block);
}
