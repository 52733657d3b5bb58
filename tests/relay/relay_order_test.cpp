#include <gmock/gmock.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "network/protocol.h"
#include "tests/helpers/arrival_time.h"
#include "tests/relay/relay_fixture.h"

namespace {

constexpr int STATIONS = 6;
constexpr int RECEIVE_TIMEOUT_MS = 2000;

// A handful of stations, far below the count at which frames go to the sender threads: the
// loop sends a frame and the periodic poll itself, in table order, whatever the thread count.
class RelayOrderTest : public RelayFixture, public ::testing::WithParamInterface<uint32_t> {
  protected:
    void SetUp() override {
        RelayFixture::SetUp();
        settings.fanOut.sendThreads = GetParam();
        startRelay();
        for (int i = 0; i < STATIONS; ++i) {
            stations.push_back(std::make_unique<StationSocket>(target()));
            poll(*stations.back(), "ST" + std::to_string(i));
            stations.back()->drain();
            enableArrivalTimes(stations.back()->descriptor());
        }
    }

    // The indexes of `from` sorted by when each got its next datagram.
    std::vector<int> orderOfArrival(const std::vector<int>& from) {
        std::vector<std::pair<int64_t, int>> arrivals;
        for (const int index : from) {
            const StationSocket& station = *stations[static_cast<std::size_t>(index)];
            const auto at = nextArrivalNs(station.descriptor(), RECEIVE_TIMEOUT_MS);
            EXPECT_TRUE(at) << "station " << index << " got nothing";
            arrivals.emplace_back(at.value_or(0), index);
        }
        std::sort(arrivals.begin(), arrivals.end());
        std::vector<int> order;
        for (const auto& arrival : arrivals) {
            order.push_back(arrival.second);
        }
        return order;
    }

    std::vector<std::unique_ptr<StationSocket>> stations;
};

TEST_P(RelayOrderTest, FramesAndPeriodicPollsLeaveInTableOrder) {
    send(*stations[0], dataPacket("ST0", "G4ABC", "CQCQCQ"));
    EXPECT_THAT(orderOfArrival({1, 2, 3, 4, 5}), ::testing::ElementsAre(1, 2, 3, 4, 5));

    pass(ysf::POLL_PERIOD_MS);
    std::vector<int> everyone(STATIONS);
    std::iota(everyone.begin(), everyone.end(), 0);
    EXPECT_THAT(orderOfArrival(everyone), ::testing::ElementsAre(0, 1, 2, 3, 4, 5));
}

INSTANTIATE_TEST_SUITE_P(ThreadCounts, RelayOrderTest, ::testing::Values(0u, 1u, 4u, 16u),
                         [](const auto& test) {
                             return test.param == 0 ? std::string("DefaultThreads")
                                                    : "SendThreads" + std::to_string(test.param);
                         });

}  // namespace
