#include <gmock/gmock.h>

#include <cstdio>

#include "network/packets.h"
#include "network/protocol.h"
#include "tests/reflector/reflector_fixture.h"

namespace {

using ::testing::IsEmpty;

class StatusReplyTest : public ReflectorFixture {
  protected:
    // The reply to a status request of `requestLength` bytes from a station that is not linked.
    std::string statusReply(std::size_t requestLength = 4) {
        std::vector<uint8_t> request(requestLength, 'x');
        std::copy_n(ysf::STATUS_TAG, ysf::TAG_LENGTH, request.begin());
        send(monitor, request);
        const auto reply = next(monitor);
        return reply ? std::string(reply->begin(), reply->end()) : "<no reply>";
    }
};

TEST_F(StatusReplyTest, AnswersWithTheIdentifierNameDescriptionAndCount) {
    infoSettings = "Name=abc";
    startReflector();
    EXPECT_EQ(statusReply(), "YSFS14261abc" + std::string(27, ' ') + "000");
    EXPECT_EQ(statusCount(), "000") << "the asking host is not linked";
}

TEST_F(StatusReplyTest, RequestsOfFourAndOfTwoHundredBytesGetTheSameReply) {
    infoSettings = "Name=Alpha\nDescription=Test room";
    startReflector();
    const std::string reply = statusReply(4);
    EXPECT_EQ(reply.size(), 42u);
    EXPECT_EQ(statusReply(ysf::RECEIVE_CAPACITY), reply);
}

TEST_F(StatusReplyTest, CutsAndPadsNameAndDescription) {
    infoSettings = "Name=A name longer than sixteen\nDescription=A description too long";
    startReflector();
    char identifier[6];
    std::snprintf(identifier, sizeof identifier, "%05u",
                  ysf::reflectorIdentifier("A name longer th"));
    EXPECT_EQ(statusReply().substr(4),
              std::string(identifier) + "A name longer thA description 000");
}

TEST_F(StatusReplyTest, TheCountIsTheTableSizeAndStatusRequestsAreNeverDumped) {
    infoSettings = "";
    startReflector("Debug=1");
    const StationSocket alpha{target()};
    const StationSocket bravo{target()};
    EXPECT_EQ(statusReply().substr(0, 9), "YSFS73991");
    EXPECT_THAT(logged(), IsEmpty());
    poll(alpha, "G4ABC");
    poll(bravo, "M0XYZ");
    EXPECT_EQ(statusCount(), "002");
    unlink(alpha);
    logged();
    EXPECT_EQ(statusCount(), "001");
    EXPECT_THAT(logged(), IsEmpty());
}

}  // namespace
