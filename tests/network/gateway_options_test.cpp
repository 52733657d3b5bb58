/*
 * Builds options packets byte by byte and checks what the parser takes from them. packetOf puts a
 * tag and a padded callsign, 14 bytes in all, before the text under test, so each case varies only
 * the options. The second test runs the other way, from makeOptions back through the parser.
 */
#include "network/gateway_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> packetOf(const std::string& options) {
    const std::string text = "YSFOG4ABC     " + options;
    return {text.begin(), text.end()};
}

TEST(GatewayOptionsTest, ReadsDgIdsInTheirOrderOrRefusesAnyOtherText) {
    struct Case {
        std::string options;
        std::optional<std::vector<uint8_t>> dgIds;
    };
    // Built by count, because a literal would end at its first zero byte. Zeros behind the text
    // must read as padding, just as spaces do.
    const std::string zeros(10, '\0');
    const Case cases[] = {
        {"27,92", std::vector<uint8_t>{27, 92}},
        {"92;27 5", std::vector<uint8_t>{92, 27, 5}},
        {"  0, 99 ,,", std::vector<uint8_t>{0, 99}},
        {"07", std::vector<uint8_t>{7}},
        {"27,27,3", std::vector<uint8_t>{27, 3}},
        {"27" + zeros, std::vector<uint8_t>{27}},
        {std::string(34, ' ') + "42", std::vector<uint8_t>{42}},
        {"100", std::nullopt},
        {"27,x", std::nullopt},
        {"-1", std::nullopt},
        {"27.5", std::nullopt},
        {"DGID=27", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> packet = packetOf(c.options);
        // Pads to the full length, so the case with 34 spaces puts "42" in the last two option
        // bytes.
        packet.resize(ysf::OPTIONS_LENGTH, ' ');
        EXPECT_EQ(ysf::parseOptionDgIds(packet), c.dgIds) << c.options;
    }
    // Only the 36 bytes of the options count: what stands behind them is not read.
    std::vector<uint8_t> longer = packetOf(std::string(35, ' ') + "1" + "23");
    EXPECT_EQ(ysf::parseOptionDgIds(longer), (std::vector<uint8_t>{1}));
    EXPECT_EQ(ysf::parseOptionDgIds(packetOf("")), std::nullopt) << "no options at all";
    EXPECT_EQ(ysf::parseOptionDgIds(std::vector<uint8_t>{'Y', 'S', 'F', 'O'}), std::nullopt);
}

TEST(GatewayOptionsTest, BuildsAPacketThatReadsBackAndShowsItsTextPrintable) {
    const auto packet = ysf::makeOptions("G4ABC", "27,92");
    ASSERT_EQ(packet.size(), ysf::OPTIONS_LENGTH);
    EXPECT_EQ(std::string(packet.begin(), packet.begin() + 14), "YSFOG4ABC     ");
    EXPECT_EQ(ysf::parseOptionDgIds(packet), (std::vector<uint8_t>{27, 92}));
    // The outer spaces are trimmed, and the escape and the newline each become a dot.
    EXPECT_EQ(ysf::printableOptions(packetOf("  TG=\x1b[31m\n  ")), "TG=.[31m.");
}

}  // namespace
