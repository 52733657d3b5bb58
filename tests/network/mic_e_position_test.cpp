#include "network/mic_e_position.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tests/helpers/data_blocks.h"

namespace {

// The two published samples, encoded by the Mic-E rules, and the wraps and places that say
// north, 100 degrees more and west.
TEST(MicEPositionTest, DecodesTheLatitudeCharactersAndTheLongitudeBytes) {
    struct Case {
        const char* name;
        std::string latitude;
        std::array<uint8_t, 3> longitude;
        double north;
        double east;
        uint8_t leftOut;
    };
    for (const Case& c : {
             // 39 48.82 S, 73 14.34 W
             Case{"the first sample", "39488R", {73 + 28, 14 + 28, 34 + 28}, -39.81367, -73.239, 0},
             // 43 59.20 N, 10 30.55 E
             Case{
                 "the second sample", "435Y20", {10 + 28, 30 + 28, 55 + 28}, 43.98667, 10.50917, 0},
             // The message bits in the first three places change nothing.
             Case{"message bits", "SYE88R", {73 + 28, 14 + 28, 34 + 28}, -39.81367, -73.239, 0},
             // 43 52.00 N. 5 degrees east are sent as 195 with 100 more; 7 minutes as 67.
             Case{"a longitude under 10 degrees",
                  "435RP0",
                  {118 + 5, 88 + 7, 28},
                  43.86667,
                  5.11667,
                  0},
             // 105 degrees: the fifth place adds 100 and 185 wraps to 105.
             Case{"a longitude of 105 degrees west",
                  "435RPP",
                  {8 + 105, 28 + 12, 28},
                  43.86667,
                  -105.2,
                  0},
             // 122 degrees: 22 and the fifth place.
             Case{"a longitude over 110 degrees", "435RPP", {22 + 28, 28, 28}, 43.86667, -122.0, 0},
             Case{"two digits left out", "435RZZ", {22 + 28, 28, 28}, 43.86667, -122.0, 2},
         }) {
        const auto block = dataBlockOf(positionBlock(c.latitude, c.longitude));
        ASSERT_TRUE(block) << c.name;
        const auto position = micEPositionOf(*block);
        ASSERT_TRUE(position) << c.name;
        EXPECT_NEAR(position->latitude, c.north, 0.0001) << c.name;
        EXPECT_NEAR(position->longitude, c.east, 0.0001) << c.name;
        EXPECT_EQ(position->digitsLeftOut, c.leftOut) << c.name;
    }
}

TEST(MicEPositionTest, ABlockOfAnotherCommandOrABadCharacterGivesNone) {
    auto noPosition = positionBlock("39488R", {101, 42, 62});
    noPosition[2] = 0x61;
    const auto other = dataBlockOf(withEndAndSum(noPosition));
    ASSERT_TRUE(other);
    EXPECT_FALSE(micEPositionOf(*other)) << "no position";
    for (const char* latitude : {"39488!", "3948A8", "99488R"}) {
        const auto block = dataBlockOf(positionBlock(latitude, {101, 42, 62}));
        ASSERT_TRUE(block) << latitude;
        EXPECT_FALSE(micEPositionOf(*block)) << latitude;
    }
    const auto lowByte = dataBlockOf(positionBlock("39488R", {20, 42, 62}));
    ASSERT_TRUE(lowByte);
    EXPECT_FALSE(micEPositionOf(*lowByte)) << "a longitude byte under 28";
}

}  // namespace
