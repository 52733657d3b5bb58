/*
 * Checks the layout of a hex dump, first as logged lines and then as single rows. dumped runs
 * hexDump under a LogCapture and returns the messages, title first, so a dump of N rows gives N +
 * 1 of them. counting supplies consecutive byte values, so a byte out of place shows up. The last
 * two tests call hexDumpRow directly, whose text has no offset in front.
 */
#include "support/hex_dump.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "tests/helpers/log_capture.h"

namespace {

// The messages hexDump logs for `data`.
std::vector<std::string> dumped(const std::vector<uint8_t>& data) {
    // The capture has to exist before hexDump logs, and its messages are read while it is still
    // alive.
    const LogCapture log;
    hexDump("Title", data.data(), static_cast<uint32_t>(data.size()));
    return log.messages();
}

std::vector<uint8_t> counting(std::size_t length) {
    std::vector<uint8_t> data(length);
    std::iota(data.begin(), data.end(), uint8_t{0x30});
    return data;
}

TEST(HexDumpTest, TheWorkedExampleIsOneRowOf65Characters) {
    const auto messages = dumped({0x59, 0x53, 0x46, 0x50, 0x00});
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Title");
    // Five bytes take 15 characters and 33 spaces fill the hex part to 48, the width of 16 bytes.
    // With 7 for the offset, 3 spaces, two marks and 5 characters the row comes to 65.
    EXPECT_EQ(messages[1], "0000:  59 53 46 50 00 " + std::string(33, ' ') + "   *YSFP.*");
    EXPECT_EQ(messages[1].size(), 65u);
}

TEST(HexDumpTest, LengthZeroLogsTheTitleAlone) {
    EXPECT_EQ(dumped({}), std::vector<std::string>{"Title"});
}

struct RowCase {
    std::size_t length;
    std::size_t rows;
    const char* lastOffset;
    std::size_t lastRowBytes;
};

class HexDumpRowsTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(HexDumpRowsTest, FullRowsThenAShortOne) {
    const RowCase& c = GetParam();
    const auto messages = dumped(counting(c.length));
    ASSERT_EQ(messages.size(), c.rows + 1);
    for (std::size_t row = 1; row < messages.size(); ++row) {
        EXPECT_EQ(messages[row].substr(58, 1), "*") << "the column mark stands at character 59";
    }
    const std::string& last = messages.back();
    EXPECT_EQ(last.substr(0, 7), std::string(c.lastOffset) + ":  ");
    EXPECT_EQ(last.size(), 7 + 53 + c.lastRowBytes);
}

// 155 bytes make nine full rows and 11 bytes more, so the tenth row starts at 144, which is 0090
// in hex.
INSTANTIATE_TEST_SUITE_P(Lengths, HexDumpRowsTest,
                         ::testing::Values(RowCase{14, 1, "0000", 14}, RowCase{16, 1, "0000", 16},
                                           RowCase{17, 2, "0010", 1},
                                           RowCase{155, 10, "0090", 11}));

TEST(HexDumpRowTest, ShowsOnlyPrintableBytesAsCharacters) {
    // 0x20 and 0x7E are the ends of the printable ASCII range; 0x1F and 0x7F lie just outside it
    // and must show as dots.
    const std::vector<uint8_t> data{0x20, 0x7E, 0x7F, 0x80, 0xFF, 0x1F, 0x41};
    EXPECT_EQ(hexDumpRow(data.data(), static_cast<uint32_t>(data.size())),
              "20 7E 7F 80 FF 1F 41 " + std::string(27, ' ') + "   * ~....A*");
}

TEST(HexDumpRowTest, AFullRowHasNoFill) {
    const auto data = counting(16);
    EXPECT_EQ(hexDumpRow(data.data(), 16),
              "30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F    *0123456789:;<=>?*");
}

}  // namespace
