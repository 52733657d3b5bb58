#include "relay/over_radio_facts.h"

#include <gtest/gtest.h>

namespace {

TEST(OverRadioFactsTest, TheShortFormOfAFirstHalfAloneNamesTheModel) {
    OverRadioFacts facts;
    RadioFacts frame;
    frame.dataFirst = std::array<uint8_t, 10>{0x01, 0x22, 0x61, 0x5F, 0x28, 0x03, 0x0E};
    Fich fich;
    fich.frameInformation = 1;
    fich.frameNumber = 6;
    fich.dataType = 2;
    facts.note(frame, fich, 100);
    const auto said = facts.said(LoopUtcClock(0));
    ASSERT_TRUE(said);
    EXPECT_EQ(said->model, "FT-2D");
    EXPECT_FALSE(said->position) << "the short form carries none";
}

}  // namespace
