/*
 * Checks the text packets as exact strings, so a moved field or a changed pad shows at once.
 * fixedWidth supplies the 16-character name and 14-character description that the identifier and
 * the status reply are built on. The parser is then fed a built reply and damaged copies of it.
 */
#include "network/packets.h"

#include <gtest/gtest.h>

namespace {

TEST(ReflectorIdentifierTest, MatchesTheCheckValues) {
    struct Case {
        std::string name;
        uint32_t identifier;
    };
    // The 0xE9 case holds a byte above 127, which is negative where char is signed; its check
    // value fixes how such a byte enters the sum.
    for (const Case& c :
         {Case{std::string(16, ' '), 73991}, Case{ysf::fixedWidth("abc", 16), 14261},
          Case{"\xE9" + std::string(15, ' '), 13170}}) {
        EXPECT_EQ(ysf::reflectorIdentifier(c.name), c.identifier) << c.name;
    }
}

TEST(StatusReplyTest, IsFortyTwoCharactersWithTheCountCappedAt999) {
    const std::string name = ysf::fixedWidth("abc", 16);
    const std::string description = ysf::fixedWidth("", 14);
    // The 27 spaces are 13 that pad the name and 14 of empty description: 4 + 5 + 3 + 27 + 3 = 42.
    EXPECT_EQ(ysf::makeStatusReply(name, description, 0),
              "YSFS14261abc" + std::string(27, ' ') + "000");
    struct Case {
        uint32_t count;
        const char* digits;
    };
    // The largest uint32_t must be capped too, since the field has room for three digits only.
    for (const Case c : {Case{1, "001"}, Case{998, "998"}, Case{999, "999"}, Case{1000, "999"},
                         Case{5000, "999"}, Case{0xFFFFFFFFu, "999"}}) {
        const std::string reply = ysf::makeStatusReply(name, description, c.count);
        ASSERT_EQ(reply.size(), ysf::STATUS_REPLY_LENGTH);
        EXPECT_EQ(reply.substr(ysf::STATUS_COUNT_OFFSET), c.digits);
    }
}

TEST(FixedWidthTest, CutsOrPads) {
    EXPECT_EQ(ysf::fixedWidth("abc", 5), "abc  ");
    EXPECT_EQ(ysf::fixedWidth("abcdefgh", 5), "abcde");
    EXPECT_EQ(ysf::fixedWidth("", 3), "   ");
}

TEST(PollTest, IsTheTagAndTheSpacePaddedCallsign) {
    const auto poll = ysf::makePoll(ysf::REFLECTOR_CALLSIGN);
    EXPECT_EQ(std::string(poll.begin(), poll.end()), "YSFPREFLECTOR ");
    const auto shortPoll = ysf::makePoll("G4ABC");
    EXPECT_EQ(std::string(shortPoll.begin(), shortPoll.end()), "YSFPG4ABC     ");
}

TEST(TagTest, IsComparedByteForByte) {
    const uint8_t lower[] = {'y', 's', 'f', 'p'};
    const uint8_t upper[] = {'Y', 'S', 'F', 'P'};
    EXPECT_FALSE(ysf::hasTag(lower, ysf::POLL_TAG));
    EXPECT_TRUE(ysf::hasTag(upper, ysf::POLL_TAG));
    EXPECT_FALSE(ysf::hasTag(upper, ysf::DATA_TAG));
}

TEST(ParseStatusReplyTest, DecodesAWellFormedReplyAndRefusesOthers) {
    const std::string reply =
        ysf::makeStatusReply(ysf::fixedWidth("Alpha", 16), ysf::fixedWidth("Test room", 14), 12);
    const auto* data = reinterpret_cast<const uint8_t*>(reply.data());
    const auto parsed = ysf::parseStatusReply(data, reply.size());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->identifier, ysf::reflectorIdentifier(ysf::fixedWidth("Alpha", 16)));
    EXPECT_EQ(parsed->name, ysf::fixedWidth("Alpha", 16));
    EXPECT_EQ(parsed->description, ysf::fixedWidth("Test room", 14));
    EXPECT_EQ(parsed->count, 12u);

    EXPECT_FALSE(ysf::parseStatusReply(data, reply.size() - 1));
    std::string badCount = reply;
    // Index 40 is the middle digit of the count, so "012" becomes "0x2".
    badCount[40] = 'x';
    EXPECT_FALSE(ysf::parseStatusReply(reinterpret_cast<const uint8_t*>(badCount.data()), 42));
    std::string badTag = reply;
    // Turns the tag into YSFP while length and digits stay valid, so the tag alone causes the
    // refusal.
    badTag[3] = 'P';
    EXPECT_FALSE(ysf::parseStatusReply(reinterpret_cast<const uint8_t*>(badTag.data()), 42));
}

}  // namespace
