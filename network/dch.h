#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "network/protocol.h"

// The data channel (DCH) of a data frame's air frame: units of 10 or 20 data bytes spread over
// the five 144-bit blocks of the payload (datagram bytes 65 + 18n to 82 + 18n), each unit's
// coded bits filling its part of block 0 first, then block 1, and so on. A unit's data is
// whitened with the PN(9,5) sequence (restarted for every unit), a CRC-16 over the whitened
// data follows it (the FICH's, high byte first, not whitened), then 4 zero tail bits, the
// convolutional code and the interleave by pairs. Decoding corrects what the code can and
// refuses a unit whose CRC then fails. Pure functions; what the units mean is read elsewhere.
namespace dch {

// Where a unit lies: `dataBytes` of data, in bits [offset, offset + perBlock) of every block.
struct Place {
    std::size_t dataBytes;
    std::size_t offset;
    std::size_t perBlock;
};
// A header's or a terminator's (FI 0 or 2): CSD1 (destination and source) and CSD2 (downlink
// and uplink).
inline constexpr Place CSD1{20, 0, 72};
inline constexpr Place CSD2{20, 72, 72};
// A communication frame's in V/D mode 2 (DT 2): 10 bytes, what its FN says they are.
inline constexpr Place VD_MODE_2{10, 0, 40};
// A communication frame's in V/D mode 1 (DT 0): 20 bytes.
inline constexpr Place VD_MODE_1{20, 0, 72};

inline constexpr std::size_t LARGEST_UNIT = 20;

// A unit's data as it decoded: `length` bytes of `bytes`.
struct Unit {
    std::array<uint8_t, LARGEST_UNIT> bytes{};
    std::size_t length = 0;
    std::span<const uint8_t> data() const { return std::span<const uint8_t>(bytes).first(length); }
};

// The first `length` bytes of the PN(9,5) sequence, from its register loaded 1 1 1 0 0 1 0 0 1
// (S08 ... S00): its output S00, S08 fed with S00 XOR S04.
std::array<uint8_t, LARGEST_UNIT> whitening();

// The unit at `place` of a 155-byte data datagram; none when its CRC fails.
std::optional<Unit> decodeUnit(std::span<const uint8_t, ysf::DATA_LENGTH> frame,
                               const Place& place);
// Writes `data` as the unit at `place` (its first place.dataBytes bytes; zeros past its end),
// every bit outside the unit as it was.
void encodeUnit(std::span<const uint8_t> data, const Place& place,
                std::span<uint8_t, ysf::DATA_LENGTH> frame);

}  // namespace dch
