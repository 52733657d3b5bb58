#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "network/protocol.h"

// The FICH of a data frame's air frame (bytes FICH_OFFSET to FICH_OFFSET + FICH_LENGTH of a
// YSFD datagram): what the radio says of the frame, among it the DG-ID, the room it talks on.
// On the air its four bytes of fields and a CRC are four Golay words, a rate-1/2 convolutional
// code and an interleave; decoding corrects what those can and refuses a FICH whose CRC then
// fails. Pure functions.
struct Fich {
    uint8_t frameInformation = 0;  // FI: 0 header, 1 communication, 2 terminator, 3 test
    uint8_t callsignCount = 0;     // CS
    uint8_t callMode = 0;          // CM: 0 group/CQ, 1 radio ID, 3 individual
    uint8_t blockNumber = 0;       // BN
    uint8_t blockTotal = 0;        // BT
    uint8_t frameNumber = 0;       // FN: this frame's number in its block
    uint8_t frameTotal = 0;        // FT: frames in the block
    // Byte 2's top bit, which no field names: kept as it came, so that writing a DG-ID in
    // changes nothing else of the FICH.
    bool reserved = false;
    bool narrow = false;       // the deviation
    uint8_t messageRoute = 0;  // MR
    bool voip = false;
    uint8_t dataType = 0;  // DT: 0 V/D mode 1, 1 data full rate, 2 V/D mode 2, 3 voice full rate
    bool squelch = false;  // SQL
    uint8_t dgId = 0;      // 0-127 on the air, 0-99 in use

    bool operator==(const Fich&) const = default;
};

// The FICH of a 155-byte data datagram; none when it does not decode.
std::optional<Fich> decodeFich(std::span<const uint8_t, ysf::DATA_LENGTH> frame);
// Writes `fich` into the datagram's FICH bytes, leaving every other byte as it was. Each field
// is cut to its width.
void encodeFich(const Fich& fich, std::span<uint8_t, ysf::DATA_LENGTH> frame);

// The FICH's CRC-16: polynomial 0x1021, initial 0, not reflected, final exclusive or FFFF
// ("123456789" gives CE3C).
uint16_t fichCrc(std::span<const uint8_t> bytes);
