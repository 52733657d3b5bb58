#include "network/fich.h"

#include <algorithm>
#include <array>

#include "network/convolutional_code.h"
#include "network/golay24.h"

namespace {

constexpr std::size_t FIELD_BYTES = 4;
constexpr std::size_t DATA_BYTES = FIELD_BYTES + 2;
constexpr std::size_t GOLAY_WORDS = 4;
constexpr std::size_t CODED_BYTES = GOLAY_WORDS * 3;
constexpr std::size_t CODED_BITS = CODED_BYTES * 8;
// The code pairs stand in 5 columns of 20 across the FICH.
constexpr std::size_t PAIR_COLUMNS = 5;

using FichBytes = std::array<uint8_t, ysf::FICH_LENGTH>;
using CodedBytes = std::array<uint8_t, CODED_BYTES>;

// The 4 field bytes and the CRC as four Golay words, and back.
CodedBytes golayEncode(const std::array<uint8_t, DATA_BYTES>& data) {
    uint64_t bits = 0;
    for (const uint8_t byte : data) {
        bits = (bits << 8) | byte;
    }
    CodedBytes coded{};
    for (std::size_t word = 0; word < GOLAY_WORDS; ++word) {
        const auto chunk = static_cast<uint16_t>((bits >> (36 - 12 * word)) & 0xFFFu);
        const uint32_t code = golay24::encode(chunk);
        coded[3 * word] = static_cast<uint8_t>(code >> 16);
        coded[3 * word + 1] = static_cast<uint8_t>(code >> 8);
        coded[3 * word + 2] = static_cast<uint8_t>(code);
    }
    return coded;
}

std::optional<std::array<uint8_t, DATA_BYTES>> golayDecode(const CodedBytes& coded) {
    uint64_t bits = 0;
    for (std::size_t word = 0; word < GOLAY_WORDS; ++word) {
        const uint32_t code = (uint32_t{coded[3 * word]} << 16) |
                              (uint32_t{coded[3 * word + 1]} << 8) | coded[3 * word + 2];
        const auto chunk = golay24::decode(code);
        if (!chunk) {
            return std::nullopt;
        }
        bits = (bits << 12) | *chunk;
    }
    std::array<uint8_t, DATA_BYTES> data{};
    for (std::size_t i = 0; i < DATA_BYTES; ++i) {
        data[i] = static_cast<uint8_t>(bits >> (8 * (DATA_BYTES - 1 - i)));
    }
    return data;
}

// The coded bits and their tail through the convolutional code, interleaved.
FichBytes convolve(const CodedBytes& coded) {
    FichBytes out{};
    convolutional::encode(coded, CODED_BITS, PAIR_COLUMNS, out);
    return out;
}

}  // namespace

uint16_t fichCrc(std::span<const uint8_t> bytes) {
    unsigned crc = 0;
    for (const uint8_t byte : bytes) {
        crc ^= unsigned{byte} << 8;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000u) != 0 ? (crc << 1) ^ 0x1021u : crc << 1;
        }
    }
    return static_cast<uint16_t>((crc ^ 0xFFFFu) & 0xFFFFu);
}

std::optional<Fich> decodeFich(std::span<const uint8_t, ysf::DATA_LENGTH> frame) {
    FichBytes fich{};
    std::copy_n(frame.begin() + ysf::FICH_OFFSET, fich.size(), fich.begin());
    CodedBytes coded{};
    convolutional::decode(fich, CODED_BITS, PAIR_COLUMNS, coded);
    const auto data = golayDecode(coded);
    if (!data) {
        return std::nullopt;
    }
    const uint16_t crc = fichCrc(std::span<const uint8_t>(*data).first(FIELD_BYTES));
    if ((*data)[4] != (crc >> 8) || (*data)[5] != (crc & 0xFFu)) {
        return std::nullopt;
    }
    const auto& b = *data;
    Fich fields;
    fields.frameInformation = static_cast<uint8_t>(b[0] >> 6);
    fields.callsignCount = static_cast<uint8_t>((b[0] >> 4) & 3u);
    fields.callMode = static_cast<uint8_t>((b[0] >> 2) & 3u);
    fields.blockNumber = static_cast<uint8_t>(b[0] & 3u);
    fields.blockTotal = static_cast<uint8_t>(b[1] >> 6);
    fields.frameNumber = static_cast<uint8_t>((b[1] >> 3) & 7u);
    fields.frameTotal = static_cast<uint8_t>(b[1] & 7u);
    fields.reserved = (b[2] >> 7) != 0;
    fields.narrow = ((b[2] >> 6) & 1u) != 0;
    fields.messageRoute = static_cast<uint8_t>((b[2] >> 3) & 7u);
    fields.voip = ((b[2] >> 2) & 1u) != 0;
    fields.dataType = static_cast<uint8_t>(b[2] & 3u);
    fields.squelch = (b[3] >> 7) != 0;
    fields.dgId = static_cast<uint8_t>(b[3] & 0x7Fu);
    return fields;
}

void encodeFich(const Fich& fich, std::span<uint8_t, ysf::DATA_LENGTH> frame) {
    std::array<uint8_t, DATA_BYTES> data{};
    data[0] = static_cast<uint8_t>(((fich.frameInformation & 3u) << 6) |
                                   ((fich.callsignCount & 3u) << 4) | ((fich.callMode & 3u) << 2) |
                                   (fich.blockNumber & 3u));
    data[1] = static_cast<uint8_t>(((fich.blockTotal & 3u) << 6) | ((fich.frameNumber & 7u) << 3) |
                                   (fich.frameTotal & 7u));
    data[2] = static_cast<uint8_t>((unsigned{fich.reserved} << 7) | (unsigned{fich.narrow} << 6) |
                                   ((fich.messageRoute & 7u) << 3) | (unsigned{fich.voip} << 2) |
                                   (fich.dataType & 3u));
    data[3] = static_cast<uint8_t>((unsigned{fich.squelch} << 7) | (fich.dgId & 0x7Fu));
    const uint16_t crc = fichCrc(std::span<const uint8_t>(data).first(FIELD_BYTES));
    data[4] = static_cast<uint8_t>(crc >> 8);
    data[5] = static_cast<uint8_t>(crc);
    const FichBytes out = convolve(golayEncode(data));
    std::copy(out.begin(), out.end(), frame.begin() + ysf::FICH_OFFSET);
}
