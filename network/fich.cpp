#include "network/fich.h"

#include <algorithm>
#include <array>

#include "network/golay24.h"

namespace {

constexpr std::size_t FIELD_BYTES = 4;
constexpr std::size_t DATA_BYTES = FIELD_BYTES + 2;
constexpr std::size_t GOLAY_WORDS = 4;
constexpr std::size_t CODED_BYTES = GOLAY_WORDS * 3;
constexpr std::size_t CODED_BITS = CODED_BYTES * 8;
// The coded bits and the zeros that bring the encoder back to its first state.
constexpr std::size_t INPUTS = CODED_BITS + 4;
constexpr std::size_t STATES = 16;

using FichBytes = std::array<uint8_t, ysf::FICH_LENGTH>;
using CodedBytes = std::array<uint8_t, CODED_BYTES>;

bool bitAt(const CodedBytes& bytes, std::size_t n) {
    return ((unsigned{bytes[n / 8]} >> (7 - n % 8)) & 1u) != 0;
}

void setBit(CodedBytes& bytes, std::size_t n, bool value) {
    const auto mask = static_cast<uint8_t>(0x80u >> (n % 8));
    bytes[n / 8] = static_cast<uint8_t>(value ? bytes[n / 8] | mask : bytes[n / 8] & ~mask);
}

// Where the k-th pair of code bits sits among the FICH's 200 bits: from bit n = (k mod 5) * 40 +
// 2 * (k div 5), most significant first. n is even, so both bits of a pair share a byte: the
// pair is that byte's bits `shift` + 1 and `shift`.
struct PairPlaces {
    std::array<uint8_t, INPUTS> byte{};
    std::array<uint8_t, INPUTS> shift{};
    constexpr PairPlaces() {
        for (std::size_t k = 0; k < byte.size(); ++k) {
            const std::size_t n = (k % 5) * 40 + 2 * (k / 5);
            byte[k] = static_cast<uint8_t>(n / 8);
            shift[k] = static_cast<uint8_t>(6 - n % 8);
        }
    }
    unsigned pairIn(const FichBytes& fich, std::size_t k) const {
        return (unsigned{fich[byte[k]]} >> shift[k]) & 3u;
    }
};
constexpr PairPlaces PAIRS;

// The encoder's state holds its last four inputs, the most recent in bit 0. The two code bits
// of input `d` (g1 in bit 1, g2 in bit 0): g1 = d ^ d3 ^ d4, g2 = d ^ d1 ^ d2 ^ d4.
constexpr uint8_t codeBits(unsigned state, unsigned d) {
    const unsigned d1 = state & 1u;
    const unsigned d2 = (state >> 1) & 1u;
    const unsigned d3 = (state >> 2) & 1u;
    const unsigned d4 = (state >> 3) & 1u;
    return static_cast<uint8_t>(((d ^ d3 ^ d4) << 1) | (d ^ d1 ^ d2 ^ d4));
}

constexpr unsigned nextState(unsigned state, unsigned d) {
    return ((state << 1) | d) & (STATES - 1);
}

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
    unsigned state = 0;
    for (std::size_t k = 0; k < INPUTS; ++k) {
        const unsigned d = k < CODED_BITS && bitAt(coded, k) ? 1u : 0u;
        out[PAIRS.byte[k]] = static_cast<uint8_t>(out[PAIRS.byte[k]] |
                                                  (unsigned{codeBits(state, d)} << PAIRS.shift[k]));
        state = nextState(state, d);
    }
    return out;
}

// The inputs read straight off the first code bit of each pair (d = g1 ^ d3 ^ d4): what a
// FICH without errors was made of.
CodedBytes readStraight(const FichBytes& fich) {
    CodedBytes coded{};
    unsigned state = 0;
    for (std::size_t k = 0; k < CODED_BITS; ++k) {
        const unsigned g1 = PAIRS.pairIn(fich, k) >> 1;
        const unsigned d = g1 ^ ((state >> 2) & 1u) ^ ((state >> 3) & 1u);
        setBit(coded, k, d != 0);
        state = nextState(state, d);
    }
    return coded;
}

// The code bits of each state's input bit (its bit 0) after each of its two predecessors:
// the state before it, with its oldest input 0 or 1.
struct Branches {
    std::array<std::array<uint8_t, 2>, STATES> bits{};
    constexpr Branches() {
        for (unsigned state = 0; state < STATES; ++state) {
            for (unsigned oldest = 0; oldest < 2; ++oldest) {
                bits[state][oldest] = codeBits((state >> 1) | (oldest << 3), state & 1u);
            }
        }
    }
};
constexpr Branches BRANCHES;

// Hard-decision Viterbi over the 16 states, from state 0 and back to it after the tail.
CodedBytes viterbi(const FichBytes& fich) {
    constexpr uint16_t UNREACHED = 1000;
    std::array<uint16_t, STATES> metric{};
    metric.fill(UNREACHED);
    metric[0] = 0;
    // For each step, a bit for each state: which of its two predecessors its path came from.
    std::array<uint16_t, INPUTS> cameFrom{};
    for (std::size_t k = 0; k < INPUTS; ++k) {
        const unsigned received = PAIRS.pairIn(fich, k);
        std::array<uint16_t, STATES> next{};
        unsigned choices = 0;
        for (unsigned state = 0; state < STATES; ++state) {
            const unsigned before = state >> 1;
            const unsigned zero = BRANCHES.bits[state][0] ^ received;
            const unsigned one = BRANCHES.bits[state][1] ^ received;
            const unsigned viaZero = metric[before] + (zero & 1u) + (zero >> 1);
            const unsigned viaOne = metric[before | 8u] + (one & 1u) + (one >> 1);
            const bool fromOne = viaOne < viaZero;
            next[state] = static_cast<uint16_t>(fromOne ? viaOne : viaZero);
            choices |= unsigned{fromOne} << state;
        }
        metric = next;
        cameFrom[k] = static_cast<uint16_t>(choices);
    }
    CodedBytes coded{};
    unsigned state = 0;
    for (std::size_t k = INPUTS; k-- > 0;) {
        if (k < CODED_BITS) {
            setBit(coded, k, (state & 1u) != 0);
        }
        state = (state >> 1) | (((unsigned{cameFrom[k]} >> state) & 1u) << 3);
    }
    return coded;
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
    // Most FICHs come without errors: read straight, they give back every bit as it came, and
    // the search for the likeliest one that was sent is only for the others.
    CodedBytes coded = readStraight(fich);
    if (convolve(coded) != fich) {
        coded = viterbi(fich);
    }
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
