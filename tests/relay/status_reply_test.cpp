#include <gmock/gmock.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "network/packets.h"
#include "network/protocol.h"
#include "tests/relay/relay_fixture.h"

namespace {

using ::testing::IsEmpty;

class StatusReplyTest : public RelayFixture {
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
    identity = StatusPublisher::Identity::named("abc", "");
    startRelay();
    EXPECT_EQ(statusReply(), "YSFS14261abc" + std::string(27, ' ') + "000");
    EXPECT_EQ(statusCount(), "000") << "the asking host is not linked";
}

TEST_F(StatusReplyTest, RequestsOfFourAndOfTwoHundredBytesGetTheSameReply) {
    identity = StatusPublisher::Identity::named("Alpha", "Test room");
    startRelay();
    const std::string reply = statusReply(4);
    EXPECT_EQ(reply.size(), 42u);
    EXPECT_EQ(statusReply(ysf::RECEIVE_CAPACITY), reply);
}

TEST_F(StatusReplyTest, CutsAndPadsNameAndDescription) {
    identity =
        StatusPublisher::Identity::named("A name longer than sixteen", "A description too long");
    startRelay();
    char identifier[6];
    std::snprintf(identifier, sizeof identifier, "%05u",
                  ysf::reflectorIdentifier("A name longer th"));
    EXPECT_EQ(statusReply().substr(4),
              std::string(identifier) + "A name longer thA description 000");
}

TEST_F(StatusReplyTest, TheCountIsTheTableSizeAndStatusRequestsAreNeverDumped) {
    identity = StatusPublisher::Identity::named("", "");
    settings.network.debug = true;
    startRelay();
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

// Requests and polls that wait in the socket together are answered together, after the batch
// is handed out; each reply still counts the stations linked when its request was taken.
TEST_F(StatusReplyTest, TheAnswersOfOneBatchEachTellWhatHeldAtTheirRequest) {
    settings.admission.maxStationsPerAddress = 0;
    startRelay();
    std::vector<std::unique_ptr<StationSocket>> stations;
    for (int i = 0; i < 40; ++i) {
        stations.push_back(std::make_unique<StationSocket>(target()));
    }
    // The second request comes between the polls: its reply differs from the first's, and the
    // answers held for the batch pass the most that are held at once.
    monitor.send(bytes("YSFS"));
    for (std::size_t i = 0; i < stations.size(); ++i) {
        if (i == stations.size() / 2) {
            monitor.send(bytes("YSFS"));
        }
        stations[i]->send(pollPacket("GW" + std::to_string(i)));
    }
    for (int taken = 0; taken < 42; ++taken) {
        passUntilTaken();
    }
    std::vector<std::string> counts;
    for (auto reply = next(monitor); reply; reply = monitor.receive(100)) {
        counts.push_back(std::string(reply->end() - 3, reply->end()));
    }
    EXPECT_EQ(counts, (std::vector<std::string>{"000", "020"}));
    for (const auto& station : stations) {
        EXPECT_EQ(next(*station), bytes("YSFPREFLECTOR ")) << "every poll answered";
        EXPECT_FALSE(station->tryReceive()) << "and once";
    }
}

}  // namespace
