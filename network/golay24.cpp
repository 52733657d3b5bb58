#include "network/golay24.h"

#include <array>

namespace golay24 {

namespace {

constexpr uint32_t DATA_BITS = 12;
constexpr uint32_t DATA_MASK = (1u << DATA_BITS) - 1;
constexpr uint32_t WORD_MASK = (1u << (2 * DATA_BITS)) - 1;

// The parity of each data bit, from bit 0 up.
constexpr std::array<uint16_t, DATA_BITS> PARITY_ROWS = {0x8EB, 0x93E, 0xA97, 0xDC6, 0x367, 0x6CD,
                                                         0xD99, 0x3DA, 0x7B4, 0xF68, 0x63B, 0xC75};

constexpr uint16_t parityOf(uint32_t data) {
    uint16_t parity = 0;
    for (uint32_t bit = 0; bit < DATA_BITS; ++bit) {
        if ((data >> bit) & 1u) {
            parity ^= PARITY_ROWS[bit];
        }
    }
    return parity;
}

// For each syndrome (the parity received against the parity of the data received), the error
// pattern of at most 3 bits that gives it, or NONE. The code's distance of 8 makes
// every such pattern's syndrome its own.
constexpr uint32_t NONE = UINT32_MAX;
struct Corrections {
    std::array<uint32_t, 1u << DATA_BITS> patternOf{};

    Corrections() {
        patternOf.fill(NONE);
        patternOf[0] = 0;
        constexpr uint32_t BITS = 2 * DATA_BITS;
        for (uint32_t a = 0; a < BITS; ++a) {
            note(1u << a);
            for (uint32_t b = a + 1; b < BITS; ++b) {
                note((1u << a) | (1u << b));
                for (uint32_t c = b + 1; c < BITS; ++c) {
                    note((1u << a) | (1u << b) | (1u << c));
                }
            }
        }
    }

    void note(uint32_t pattern) { patternOf[syndromeOf(pattern)] = pattern; }

    static uint32_t syndromeOf(uint32_t word) {
        return parityOf(word >> DATA_BITS) ^ (word & DATA_MASK);
    }
};

const Corrections& corrections() {
    static const Corrections table;
    return table;
}

}  // namespace

uint32_t encode(uint16_t data) {
    const uint32_t bits = data & DATA_MASK;
    return (bits << DATA_BITS) | parityOf(bits);
}

std::optional<uint16_t> decode(uint32_t word) {
    word &= WORD_MASK;
    const uint32_t pattern = corrections().patternOf[Corrections::syndromeOf(word)];
    if (pattern == NONE) {
        return std::nullopt;
    }
    return static_cast<uint16_t>((word ^ pattern) >> DATA_BITS);
}

}  // namespace golay24
