#include "network/convolutional_code.h"

#include <algorithm>
#include <array>

#include "network/bits.h"

namespace convolutional {

namespace {

constexpr std::size_t TAIL_BITS = 4;
constexpr std::size_t STATES = 16;
constexpr std::size_t ROW_PAIRS = 20;
// The longest input the air interface codes: a data channel unit of 20 bytes and its CRC.
constexpr std::size_t MOST_INPUTS = 176 + TAIL_BITS;
constexpr std::size_t MOST_CHANNEL_BYTES = 2 * MOST_INPUTS / 8;

// The state holds the last four inputs, the most recent in bit 0. The two code bits of input
// `d` (g1 in bit 1, g2 in bit 0): g1 = d ^ d3 ^ d4, g2 = d ^ d1 ^ d2 ^ d4.
constexpr unsigned codeBits(unsigned state, unsigned d) {
    const unsigned d1 = state & 1u;
    const unsigned d2 = (state >> 1) & 1u;
    const unsigned d3 = (state >> 2) & 1u;
    const unsigned d4 = (state >> 3) & 1u;
    return ((d ^ d3 ^ d4) << 1) | (d ^ d1 ^ d2 ^ d4);
}

constexpr unsigned nextState(unsigned state, unsigned d) {
    return ((state << 1) | d) & (STATES - 1);
}

// Where each code pair sits in the channel, for one number of columns: pair i is channel pair
// (i mod columns) * 20 + i div columns, whose two bits start at an even bit and so share a
// byte: that byte's bits `shift` + 1 and `shift`.
struct Interleave {
    std::array<uint8_t, MOST_INPUTS> byte{};
    std::array<uint8_t, MOST_INPUTS> shift{};
    explicit constexpr Interleave(std::size_t columns) {
        for (std::size_t i = 0; i < columns * ROW_PAIRS && i < MOST_INPUTS; ++i) {
            const std::size_t bit = 2 * ((i % columns) * ROW_PAIRS + i / columns);
            byte[i] = static_cast<uint8_t>(bit / 8);
            shift[i] = static_cast<uint8_t>(6 - bit % 8);
        }
    }
    unsigned pairAt(std::span<const uint8_t> channel, std::size_t i) const {
        return (unsigned{channel[byte[i]]} >> shift[i]) & 3u;
    }
};
// The FICH's and a 10-byte unit's 5 columns, a 20-byte unit's 9.
constexpr Interleave FIVE_COLUMNS{5};
constexpr Interleave NINE_COLUMNS{9};

const Interleave& interleaveOf(std::size_t columns) {
    return columns == 5 ? FIVE_COLUMNS : NINE_COLUMNS;
}

// The code bits of each state's input (its bit 0) after each of its two predecessors: the
// state before it, with its oldest input 0 or 1.
struct Branches {
    std::array<std::array<uint8_t, 2>, STATES> bits{};
    constexpr Branches() {
        for (unsigned state = 0; state < STATES; ++state) {
            for (unsigned oldest = 0; oldest < 2; ++oldest) {
                bits[state][oldest] =
                    static_cast<uint8_t>(codeBits((state >> 1) | (oldest << 3), state & 1u));
            }
        }
    }
};
constexpr Branches BRANCHES;

// The inputs read straight off the first code bit of each pair (d = g1 ^ d3 ^ d4).
void readStraight(std::span<const uint8_t> channel, std::size_t dataBits, const Interleave& places,
                  std::span<uint8_t> data) {
    unsigned state = 0;
    for (std::size_t i = 0; i < dataBits; ++i) {
        const unsigned g1 = places.pairAt(channel, i) >> 1;
        const unsigned d = g1 ^ ((state >> 2) & 1u) ^ ((state >> 3) & 1u);
        setBit(data, i, d != 0);
        state = nextState(state, d);
    }
}

void viterbi(std::span<const uint8_t> channel, std::size_t dataBits, const Interleave& places,
             std::span<uint8_t> data) {
    constexpr uint16_t UNREACHED = 1000;
    const std::size_t inputs = dataBits + TAIL_BITS;
    std::array<uint16_t, STATES> metric{};
    metric.fill(UNREACHED);
    metric[0] = 0;
    // For each step, a bit for each state: which of its two predecessors its path came from.
    std::array<uint16_t, MOST_INPUTS> cameFrom{};
    for (std::size_t i = 0; i < inputs; ++i) {
        const unsigned received = places.pairAt(channel, i);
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
        cameFrom[i] = static_cast<uint16_t>(choices);
    }
    unsigned state = 0;
    for (std::size_t i = inputs; i-- > 0;) {
        if (i < dataBits) {
            setBit(data, i, (state & 1u) != 0);
        }
        state = (state >> 1) | (((unsigned{cameFrom[i]} >> state) & 1u) << 3);
    }
}

}  // namespace

void encode(std::span<const uint8_t> data, std::size_t dataBits, std::size_t columns,
            std::span<uint8_t> channel) {
    const Interleave& places = interleaveOf(columns);
    std::fill(channel.begin(), channel.end(), uint8_t{0});
    unsigned state = 0;
    for (std::size_t i = 0; i < dataBits + TAIL_BITS; ++i) {
        const unsigned d = i < dataBits && bitAt(data, i) ? 1u : 0u;
        channel[places.byte[i]] =
            static_cast<uint8_t>(channel[places.byte[i]] | (codeBits(state, d) << places.shift[i]));
        state = nextState(state, d);
    }
}

void decode(std::span<const uint8_t> channel, std::size_t dataBits, std::size_t columns,
            std::span<uint8_t> data) {
    const Interleave& places = interleaveOf(columns);
    readStraight(channel, dataBits, places, data);
    std::array<uint8_t, MOST_CHANNEL_BYTES> again{};
    const auto encoded = std::span<uint8_t>(again).first(channel.size());
    encode(data, dataBits, columns, encoded);
    if (!std::equal(encoded.begin(), encoded.end(), channel.begin())) {
        viterbi(channel, dataBits, places, data);
    }
}

}  // namespace convolutional
