#include "network/dch.h"

#include <algorithm>

#include "network/bits.h"
#include "network/convolutional_code.h"
#include "network/fich.h"

namespace dch {

namespace {

constexpr std::size_t PAYLOAD_BIT = std::size_t{65} * 8;
constexpr std::size_t BLOCK_BITS = 144;
constexpr std::size_t CRC_BYTES = 2;
constexpr std::size_t TAIL_BITS = 4;
constexpr std::size_t PAIRS_A_ROW = 20;
// The coded bits of the largest unit: its data, its CRC and the tail, two bits each.
constexpr std::size_t LARGEST_CHANNEL_BYTES = 2 * ((LARGEST_UNIT + CRC_BYTES) * 8 + TAIL_BITS) / 8;

constexpr std::array<uint8_t, LARGEST_UNIT> pnSequence() {
    std::array<uint8_t, LARGEST_UNIT> bytes{};
    unsigned reg = 0b111001001;  // S08 is bit 8, S00 bit 0
    for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
        const unsigned out = reg & 1u;
        bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] | (out << (7 - bit % 8)));
        const unsigned feedback = out ^ ((reg >> 4) & 1u);
        reg = (reg >> 1) | (feedback << 8);
    }
    return bytes;
}
constexpr std::array<uint8_t, LARGEST_UNIT> PN = pnSequence();

std::size_t dataBitsOf(const Place& place) {
    return (place.dataBytes + CRC_BYTES) * 8;
}

std::size_t channelBitsOf(const Place& place) {
    return 2 * (dataBitsOf(place) + TAIL_BITS);
}

// The datagram's bit of the unit's channel bit `n`.
std::size_t frameBit(const Place& place, std::size_t n) {
    return PAYLOAD_BIT + (n / place.perBlock) * BLOCK_BITS + place.offset + n % place.perBlock;
}

}  // namespace

std::array<uint8_t, LARGEST_UNIT> whitening() {
    return PN;
}

std::optional<Unit> decodeUnit(std::span<const uint8_t, ysf::DATA_LENGTH> frame,
                               const Place& place) {
    std::array<uint8_t, LARGEST_CHANNEL_BYTES> channel{};
    const std::size_t channelBits = channelBitsOf(place);
    for (std::size_t n = 0; n < channelBits; ++n) {
        setBit(channel, n, bitAt(frame, frameBit(place, n)));
    }
    std::array<uint8_t, LARGEST_UNIT + CRC_BYTES> coded{};
    const std::size_t columns = (dataBitsOf(place) + TAIL_BITS) / PAIRS_A_ROW;
    convolutional::decode(std::span<const uint8_t>(channel).first(channelBits / 8),
                          dataBitsOf(place), columns, coded);
    const std::size_t length = place.dataBytes;
    const uint16_t crc = fichCrc(std::span<const uint8_t>(coded).first(length));
    if (coded[length] != (crc >> 8) || coded[length + 1] != (crc & 0xFFu)) {
        return std::nullopt;
    }
    Unit unit;
    unit.length = length;
    for (std::size_t i = 0; i < length; ++i) {
        unit.bytes[i] = static_cast<uint8_t>(coded[i] ^ PN[i]);
    }
    return unit;
}

void encodeUnit(std::span<const uint8_t> data, const Place& place,
                std::span<uint8_t, ysf::DATA_LENGTH> frame) {
    const std::size_t length = std::min(place.dataBytes, data.size());
    std::array<uint8_t, LARGEST_UNIT + CRC_BYTES> coded{};
    for (std::size_t i = 0; i < length; ++i) {
        coded[i] = static_cast<uint8_t>(data[i] ^ PN[i]);
    }
    for (std::size_t i = length; i < place.dataBytes; ++i) {
        coded[i] = PN[i];
    }
    const uint16_t crc = fichCrc(std::span<const uint8_t>(coded).first(place.dataBytes));
    coded[place.dataBytes] = static_cast<uint8_t>(crc >> 8);
    coded[place.dataBytes + 1] = static_cast<uint8_t>(crc);
    std::array<uint8_t, LARGEST_CHANNEL_BYTES> channel{};
    const std::size_t channelBits = channelBitsOf(place);
    const std::size_t columns = (dataBitsOf(place) + TAIL_BITS) / PAIRS_A_ROW;
    convolutional::encode(coded, dataBitsOf(place), columns,
                          std::span<uint8_t>(channel).first(channelBits / 8));
    for (std::size_t n = 0; n < channelBits; ++n) {
        setBit(frame, frameBit(place, n), bitAt(channel, n));
    }
}

}  // namespace dch
