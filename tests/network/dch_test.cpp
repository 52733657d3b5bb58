#include "network/dch.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "network/convolutional_code.h"
#include "network/fich.h"
#include "tests/helpers/random_frame.h"

namespace {

using Frame = std::array<uint8_t, ysf::DATA_LENGTH>;

struct PlaceCase {
    const char* name;
    dch::Place place;
};
const std::array<PlaceCase, 4> PLACES = {{{"CSD1", dch::CSD1},
                                          {"CSD2", dch::CSD2},
                                          {"V/D mode 2", dch::VD_MODE_2},
                                          {"V/D mode 1", dch::VD_MODE_1}}};

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// The datagram's bit of a unit's channel bit `n`, as the payload's blocks lay them out.
std::size_t frameBit(const dch::Place& place, std::size_t n) {
    return 65 * 8 + (n / place.perBlock) * 144 + place.offset + n % place.perBlock;
}

void flip(Frame& frame, std::size_t bit) {
    frame[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
}

std::size_t channelBits(const dch::Place& place) {
    return 2 * ((place.dataBytes + 2) * 8 + 4);
}

TEST(DchTest, TheWhiteningIsThePnSequenceAndTheCrcGivesItsCheckValue) {
    const std::array<uint8_t, 10> first = {0x93, 0xD7, 0x51, 0x21, 0x9C,
                                           0x2F, 0x6C, 0xD0, 0xEF, 0x0F};
    const auto pn = dch::whitening();
    EXPECT_TRUE(std::equal(first.begin(), first.end(), pn.begin()));
    const char* check = "123456789";
    EXPECT_EQ(fichCrc(std::span(reinterpret_cast<const uint8_t*>(check), std::strlen(check))),
              0xCE3C);
}

// A unit of each place comes back as it went, and no bit of the datagram outside the unit's
// own changes; so two units of one frame (CSD1 and CSD2) leave each other alone.
TEST(DchTest, AUnitOfEachPlaceMakesTheRoundTripAndTouchesNothingElse) {
    for (const PlaceCase& c : PLACES) {
        const Frame before = randomFrame(7);
        Frame frame = before;
        const auto data = bytesOf(std::string("G4ABC     M0XYZ     ").substr(0, c.place.dataBytes));
        dch::encodeUnit(data, c.place, frame);
        const auto unit = dch::decodeUnit(frame, c.place);
        ASSERT_TRUE(unit) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(unit->data().begin(), unit->data().end()), data) << c.name;
        std::vector<bool> ours(ysf::DATA_LENGTH * 8, false);
        for (std::size_t n = 0; n < channelBits(c.place); ++n) {
            ours[frameBit(c.place, n)] = true;
        }
        for (std::size_t bit = 0; bit < ours.size(); ++bit) {
            if (!ours[bit]) {
                ASSERT_EQ((frame[bit / 8] >> (7 - bit % 8)) & 1,
                          (before[bit / 8] >> (7 - bit % 8)) & 1)
                    << c.name << ": bit " << bit << " is not the unit's";
            }
        }
    }
    Frame both = randomFrame(9);
    dch::encodeUnit(bytesOf("CQCQCQ    G4ABC     "), dch::CSD1, both);
    dch::encodeUnit(bytesOf("          GB7XX     "), dch::CSD2, both);
    ASSERT_TRUE(dch::decodeUnit(both, dch::CSD1));
    EXPECT_EQ(dch::decodeUnit(both, dch::CSD1)->bytes[10], 'G');
    ASSERT_TRUE(dch::decodeUnit(both, dch::CSD2));
    EXPECT_EQ(dch::decodeUnit(both, dch::CSD2)->bytes[10], 'G');
}

// The code pairs stand where the interleave puts them: pair i at channel pair
// (i mod C) * 20 + i div C, C = 5 for 10 data bytes and 9 for 20. The first input bit alone
// gives the code pairs 11, 01, 01, 10, 11 as it moves through the register (G1 = 1+D³+D⁴ first,
// G2 = 1+D+D²+D⁴ second): the first pair of each of five columns.
TEST(DchTest, TheCodePairsStandWhereTheInterleavePutsThem) {
    for (const std::size_t columns : {std::size_t{5}, std::size_t{9}}) {
        const std::size_t dataBits = 20 * columns - 4;
        std::vector<uint8_t> data(dataBits / 8, 0);
        data[0] = 0x80;
        std::vector<uint8_t> channel(2 * (dataBits + 4) / 8, 0);
        convolutional::encode(data, dataBits, columns, channel);
        const auto pairAt = [&](std::size_t pair) {
            return (channel[pair / 4] >> (6 - 2 * (pair % 4))) & 3;
        };
        EXPECT_EQ(pairAt(0), 3) << columns << " columns";
        EXPECT_EQ(pairAt(20), 1) << "pair 1 in the next column";
        EXPECT_EQ(pairAt(40), 1);
        EXPECT_EQ(pairAt(60), 2);
        EXPECT_EQ(pairAt(80), 3);
        std::size_t ones = 0;
        for (const uint8_t byte : channel) {
            ones += static_cast<std::size_t>(__builtin_popcount(byte));
        }
        EXPECT_EQ(ones, 7u) << "the seven taps of the two generators, nothing more";
    }
}

// Errors the code corrects (a few, spread out) give the unit back; a unit hit everywhere
// gives none, its CRC failing, rather than wrong data.
TEST(DchTest, ErrorsTheCodeCorrectsAreCorrectedAndAFailedCrcGivesNothing) {
    for (const PlaceCase& c : PLACES) {
        Frame frame = randomFrame(11);
        const auto data = bytesOf(std::string("2E0AAA    *****12345").substr(0, c.place.dataBytes));
        dch::encodeUnit(data, c.place, frame);
        Frame noisy = frame;
        for (const std::size_t n :
             {std::size_t{3}, std::size_t{57}, std::size_t{120}, std::size_t{181}}) {
            flip(noisy, frameBit(c.place, n));
        }
        const auto corrected = dch::decodeUnit(noisy, c.place);
        ASSERT_TRUE(corrected) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(corrected->data().begin(), corrected->data().end()), data)
            << c.name;

        Frame ruined = frame;
        for (std::size_t n = 0; n < channelBits(c.place); n += 3) {
            flip(ruined, frameBit(c.place, n));
        }
        EXPECT_FALSE(dch::decodeUnit(ruined, c.place)) << c.name;
    }
}

}  // namespace
