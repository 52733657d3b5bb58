#include "network/fich.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "network/golay24.h"
#include "tests/helpers/random_frame.h"

namespace {

using Frame = std::array<uint8_t, ysf::DATA_LENGTH>;

// Bits count from the top of the FICH's first byte, as they are sent: bit 17 is mask 0x40 in its
// third byte.
void flip(Frame& frame, std::size_t fichBit) {
    frame[ysf::FICH_OFFSET + fichBit / 8] ^= static_cast<uint8_t>(0x80u >> (fichBit % 8));
}

// Codewords of this code differ in at least eight bits. Three errors therefore leave the sent word
// the nearest, while four leave no codeword within three, which is why decode() can refuse instead
// of guessing.
TEST(Golay24Test, EncodesByTheRowsAndCorrectsUpToThreeErrorsAndRefusesFour) {
    // The data stand unchanged in the upper twelve bits, 0xABC, with the check bits below them.
    EXPECT_EQ(golay24::encode(0xABC), 0xABC23Cu);
    for (uint16_t data = 0; data < 4096; ++data) {
        ASSERT_EQ(golay24::decode(golay24::encode(data)), data);
    }
    for (const uint16_t data : std::array<uint16_t, 4>{0x000, 0xABC, 0xFFF, 0x5A5}) {
        const uint32_t word = golay24::encode(data);
        // With a < b < c each set of three positions is tried once, 2024 for each word.
        for (uint32_t a = 0; a < 24; ++a) {
            for (uint32_t b = a + 1; b < 24; ++b) {
                for (uint32_t c = b + 1; c < 24; ++c) {
                    const uint32_t three = word ^ (1u << a) ^ (1u << b) ^ (1u << c);
                    ASSERT_EQ(golay24::decode(three), data);
                    // The fourth error is the bit just above c, so it never undoes one of the
                    // three; with c at 23 there is no such bit.
                    if (c + 1 < 24) {
                        ASSERT_EQ(golay24::decode(three ^ (1u << (c + 1))), std::nullopt)
                            << std::hex << data << " errors " << a << " " << b << " " << c;
                    }
                }
            }
        }
    }
}

TEST(FichTest, TheCrcGivesItsCheckValue) {
    const char* check = "123456789";
    EXPECT_EQ(fichCrc(std::span(reinterpret_cast<const uint8_t*>(check), std::strlen(check))),
              0xCE3C);
}

// Every value of every field, the others as in `base`, comes back as it went, and nothing of
// the datagram outside the FICH changes.
TEST(FichTest, EveryValueOfEveryFieldMakesTheRoundTrip) {
    struct Field {
        std::string name;
        unsigned values;
        std::function<void(Fich&, unsigned)> set;
    };
    const std::vector<Field> fields = {
        {"FI", 4, [](Fich& f, unsigned v) { f.frameInformation = static_cast<uint8_t>(v); }},
        {"CS", 4, [](Fich& f, unsigned v) { f.callsignCount = static_cast<uint8_t>(v); }},
        {"CM", 4, [](Fich& f, unsigned v) { f.callMode = static_cast<uint8_t>(v); }},
        {"BN", 4, [](Fich& f, unsigned v) { f.blockNumber = static_cast<uint8_t>(v); }},
        {"BT", 4, [](Fich& f, unsigned v) { f.blockTotal = static_cast<uint8_t>(v); }},
        {"FN", 8, [](Fich& f, unsigned v) { f.frameNumber = static_cast<uint8_t>(v); }},
        {"FT", 8, [](Fich& f, unsigned v) { f.frameTotal = static_cast<uint8_t>(v); }},
        {"reserved", 2, [](Fich& f, unsigned v) { f.reserved = v != 0; }},
        {"narrow", 2, [](Fich& f, unsigned v) { f.narrow = v != 0; }},
        {"MR", 8, [](Fich& f, unsigned v) { f.messageRoute = static_cast<uint8_t>(v); }},
        {"VoIP", 2, [](Fich& f, unsigned v) { f.voip = v != 0; }},
        {"DT", 4, [](Fich& f, unsigned v) { f.dataType = static_cast<uint8_t>(v); }},
        {"SQL", 2, [](Fich& f, unsigned v) { f.squelch = v != 0; }},
        {"DG-ID", 128, [](Fich& f, unsigned v) { f.dgId = static_cast<uint8_t>(v); }},
    };
    Fich base;
    base.frameInformation = 1;
    base.frameTotal = 6;
    base.dataType = 2;
    base.dgId = 27;
    for (const Field& field : fields) {
        for (unsigned value = 0; value < field.values; ++value) {
            Fich fich = base;
            field.set(fich, value);
            Frame frame = randomFrame(value);
            const Frame before = frame;
            encodeFich(fich, frame);
            EXPECT_EQ(decodeFich(frame), fich) << field.name << "=" << value;
            for (std::size_t i = 0; i < frame.size(); ++i) {
                if (i < ysf::FICH_OFFSET || i >= ysf::FICH_OFFSET + ysf::FICH_LENGTH) {
                    ASSERT_EQ(frame[i], before[i]) << "byte " << i;
                }
            }
        }
    }
}

// The first input bit, from state 0, is sent twice as the FICH's first two bits; the second
// input sits at bits 40 and 41, the second row of the interleave.
TEST(FichTest, TheCodeBitsStandWhereTheInterleavePutsThem) {
    Fich terminator;
    terminator.frameInformation = 2;  // the data begins 1, 0
    Frame frame{};
    encodeFich(terminator, frame);
    // The shift leaves a byte's two highest bits. Bits 40 and 41 are the top of byte 5, since 40 /
    // 8 is 5.
    EXPECT_EQ(frame[ysf::FICH_OFFSET] >> 6, 0b11);
    EXPECT_EQ(frame[ysf::FICH_OFFSET + 5] >> 6, 0b01) << "0 after 1: g1 = 0, g2 = d1 = 1";
}

TEST(FichTest, ErrorsTheCodesCorrectAreCorrectedAndAFailedCrcSaysNothing) {
    Fich fich;
    fich.frameInformation = 1;
    fich.callMode = 3;
    fich.frameNumber = 5;
    fich.frameTotal = 6;
    fich.dgId = 92;
    Frame clean = randomFrame(7);
    encodeFich(fich, clean);
    struct Case {
        std::string what;
        std::vector<std::size_t> flipped;
    };
    // The interleave has five rows of 40 bits, so bit 44 is column 4 of the second row and 167
    // column 7 of the fifth. Bits 60 to 63 are neighbours on the air, but their two pairs lie
    // apart in the order the decoder reads.
    const std::vector<Case> corrected = {
        {"one bit", {17}},
        {"a bit in each row of the interleave", {3, 44, 85, 126, 167}},
        {"a burst of four bits on the air", {60, 61, 62, 63}},
        {"the first and the last bit", {0, 199}},
    };
    for (const Case& each : corrected) {
        // Each case damages a fresh copy, so errors do not add up from one to the next.
        Frame frame = clean;
        for (const std::size_t bit : each.flipped) {
            flip(frame, bit);
        }
        EXPECT_EQ(decodeFich(frame), fich) << each.what;
    }
    // Zeros contain no error for the inner codes to find, so the refusal here rests on the CRC
    // alone.
    Frame zeros{};
    EXPECT_EQ(decodeFich(zeros), std::nullopt)
        << "all zeros decode to four zero words, whose CRC is not zero";
    Frame noise = randomFrame(11);
    EXPECT_EQ(decodeFich(noise), std::nullopt);
}

}  // namespace
