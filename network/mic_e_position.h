#pragma once

#include <cstdint>
#include <optional>

#include "network/radio_facts.h"

// The position a radio's data block carries (command "position"), in the APRS Mic-E encoding:
// data bytes 5-10 are the six latitude characters of a Mic-E destination field, bytes 11-13
// the longitude's degrees, minutes and hundredths of a minute as Mic-E information bytes. Two
// published sources agree on that much; what bytes 14-17 carry (speed and course, perhaps) is
// inferred or unexplained, so it is not read. A latitude character of position ambiguity (K, L
// or Z) stands for a digit the radio left out: the position then carries how many it left out,
// the digits read as 0. Pure function.
struct MicEPosition {
    // Degrees: north and east positive.
    double latitude = 0;
    double longitude = 0;
    // The latitude's last digits left out (0-4): the position is as exact as that allows.
    uint8_t digitsLeftOut = 0;
};

// None for a block of another command, or with a byte no Mic-E position holds.
std::optional<MicEPosition> micEPositionOf(const DataBlock& block);
