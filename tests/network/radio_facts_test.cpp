#include "network/radio_facts.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "network/dch.h"
#include "tests/helpers/data_blocks.h"
#include "tests/helpers/random_frame.h"

namespace {

using Frame = std::array<uint8_t, ysf::DATA_LENGTH>;

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

Fich fichOf(uint8_t frameInformation, uint8_t dataType, uint8_t frameNumber) {
    Fich fich;
    fich.frameInformation = frameInformation;
    fich.dataType = dataType;
    fich.frameNumber = frameNumber;
    fich.frameTotal = 7;
    return fich;
}

// A header and a terminator carry both callsign units; a ruined unit gives none of its fields
// and is counted.
TEST(RadioFactsTest, AHeaderOrTerminatorGivesItsFourCallsigns) {
    for (const uint8_t frameInformation : {uint8_t{0}, uint8_t{2}}) {
        Frame frame = randomFrame(3);
        dch::encodeUnit(bytesOf("CQCQCQ    G4ABC     "), dch::CSD1, frame);
        dch::encodeUnit(bytesOf("          GB7XX     "), dch::CSD2, frame);
        const RadioFacts facts = radioFactsOf(frame, fichOf(frameInformation, 2, 0));
        EXPECT_EQ(facts.destination, "CQCQCQ    ");
        EXPECT_EQ(facts.source, "G4ABC     ");
        EXPECT_EQ(facts.downlink, "          ") << "direct: spaces";
        EXPECT_EQ(facts.uplink, "GB7XX     ");
        EXPECT_EQ(facts.unitsFailed, 0u);
    }
    const Frame noise = randomFrame(4);
    const RadioFacts none = radioFactsOf(noise, fichOf(0, 2, 0));
    EXPECT_FALSE(none.destination);
    EXPECT_FALSE(none.uplink);
    EXPECT_EQ(none.unitsFailed, 2u);
}

// A V/D mode 2 frame carries one field, which its FN names; a V/D mode 1 or voice frame is not
// read.
TEST(RadioFactsTest, AModeTwoFrameGivesTheFieldItsFrameNumberNames) {
    struct Case {
        uint8_t frameNumber;
        const char* text;
        std::optional<std::string> RadioFacts::*field;
    };
    for (const Case& c :
         {Case{0, "CQCQCQ    ", &RadioFacts::destination},
          Case{1, "G4ABC     ", &RadioFacts::source}, Case{2, "          ", &RadioFacts::downlink},
          Case{3, "GB7XX     ", &RadioFacts::uplink}, Case{4, "     ABCDE", &RadioFacts::remarks12},
          Case{5, "     12345", &RadioFacts::remarks34}}) {
        Frame frame = randomFrame(5);
        dch::encodeUnit(bytesOf(c.text), dch::VD_MODE_2, frame);
        const RadioFacts facts = radioFactsOf(frame, fichOf(1, 2, c.frameNumber));
        EXPECT_EQ(facts.*c.field, c.text) << "FN " << int{c.frameNumber};
        for (const auto other :
             {&RadioFacts::destination, &RadioFacts::source, &RadioFacts::downlink,
              &RadioFacts::uplink, &RadioFacts::remarks12, &RadioFacts::remarks34}) {
            if (other != c.field) {
                EXPECT_FALSE(facts.*other) << "FN " << int{c.frameNumber} << " gives one field";
            }
        }
    }
    Frame data = randomFrame(6);
    const std::array<uint8_t, 10> half = {0x01, 0x22, 0x62, 0x5F, 0x30, 1, 2, 3, 4, 5};
    dch::encodeUnit(half, dch::VD_MODE_2, data);
    EXPECT_EQ(radioFactsOf(data, fichOf(1, 2, 6)).dataFirst, half);
    EXPECT_EQ(radioFactsOf(data, fichOf(1, 2, 7)).dataSecond, half);
    const RadioFacts modeOne = radioFactsOf(data, fichOf(1, 0, 1));
    EXPECT_FALSE(modeOne.source);
    EXPECT_EQ(modeOne.unitsFailed, 0u) << "not read at all";
}

TEST(RadioFactsTest, TheCallersRadioIdIsRemFourOrTheSecondHalfOfARadioIdDestination) {
    RadioFacts remarks;
    remarks.remarks34 = "     12345";
    EXPECT_EQ(callerRadioId(remarks, fichOf(1, 2, 5)), "12345");
    RadioFacts radioIdMode;
    radioIdMode.destination = "*****67890";
    Fich byId = fichOf(0, 2, 0);
    byId.callMode = 1;
    EXPECT_EQ(callerRadioId(radioIdMode, byId), "67890");
    EXPECT_FALSE(callerRadioId(radioIdMode, fichOf(0, 2, 0)))
        << "a group call's destination is a callsign, not two IDs";
    EXPECT_FALSE(callerRadioId(RadioFacts{}, byId));
}

std::array<uint8_t, 20> blockOf(uint8_t command, uint8_t radioType) {
    return withEndAndSum({0x01, 0x22, command, 0x5F, radioType});
}

TEST(RadioFactsTest, ADataBlockIsCheckedByItsEndMarkAndItsSum) {
    const auto position = dataBlockOf(blockOf(0x62, 0x30));
    ASSERT_TRUE(position);
    EXPECT_EQ(position->command, DataBlock::Command::Position);
    EXPECT_EQ(position->radioType, 0x30);
    EXPECT_EQ(dataBlockOf(blockOf(0x61, 0x25))->command, DataBlock::Command::NoPosition);
    EXPECT_EQ(dataBlockOf(blockOf(0x70, 0x25))->command, DataBlock::Command::Other);
    auto badSum = blockOf(0x62, 0x30);
    ++badSum[19];
    EXPECT_FALSE(dataBlockOf(badSum));
    auto badEnd = blockOf(0x62, 0x30);
    badEnd[18] = 0x04;
    ++badEnd[19];
    EXPECT_FALSE(dataBlockOf(badEnd)) << "its sum right, its end mark wrong";
}

TEST(RadioFactsTest, TheShortFormInAFirstHalfAloneGivesItsRadioTypeWhenItsMarkAndSumHold) {
    // 01 22 61 5F TT 03 SS, SS the sum of the six bytes before it.
    const std::array<uint8_t, 10> shortForm = {0x01, 0x22, 0x61, 0x5F, 0x28, 0x03, 0x0E, 0x20};
    const auto block = shortDataBlockOf(shortForm);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->radioType, 0x28);
    EXPECT_EQ(block->command, DataBlock::Command::NoPosition);
    for (const std::size_t spoilt :
         {std::size_t{0}, std::size_t{2}, std::size_t{5}, std::size_t{6}}) {
        auto wrong = shortForm;
        ++wrong[spoilt];
        EXPECT_FALSE(shortDataBlockOf(wrong)) << "byte " << spoilt;
    }
    auto longForm = std::array<uint8_t, 10>{};
    const auto full = blockOf(0x62, 0x28);
    std::copy_n(full.begin(), 10, longForm.begin());
    EXPECT_FALSE(shortDataBlockOf(longForm)) << "the first half of a position block";
}

TEST(RadioFactsTest, ARadioTypeNamesItsModelWithHowSureThatIsOrNothing) {
    struct Case {
        uint8_t type;
        const char* name;
        const char* sureness;
    };
    for (const Case& c : {Case{0x24, "FT-1D", "published"}, Case{0x31, "FTM-300D", "published"},
                          Case{0x33, "FT-5D", "inferred"}, Case{0x26, "DR-1X", "one source"}}) {
        const auto model = radioModelOf(c.type);
        ASSERT_TRUE(model) << std::hex << int{c.type};
        EXPECT_STREQ(model->name, c.name);
        EXPECT_STREQ(model->sureness, c.sureness);
    }
    EXPECT_FALSE(radioModelOf(0x27)) << "not known: shown as its code, never guessed";
    EXPECT_FALSE(radioModelOf(0x00));
}

}  // namespace
