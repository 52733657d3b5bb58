#include "relay/fan_out.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "tests/helpers/log_capture.h"
#include "tests/helpers/test_packets.h"

namespace {

using ::testing::Contains;

// The fan-out with sender threads that may not wait at all, so that each frame handed to them
// is late and dropped: what it counts and says of that, on the loop's clock.
class FanOutDropsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (uint32_t port = 1; port <= STATIONS; ++port) {
            const std::string field = "GW" + std::to_string(port) + std::string(10, ' ');
            table.link(std::span(reinterpret_cast<const uint8_t*>(field.data()), 10),
                       Endpoint::ipv4(0x0100007F, 40000 + port), 0);
        }
    }

    // Relays one frame of the first station; then what reportFailures says at `nowMs` once
    // every thread has dropped its share of it.
    std::optional<FanOut::Drops> relayAndReport(uint64_t nowMs) {
        Datagram frame;
        const auto data = dataPacket("GW1", "G4ABC", "CQCQCQ");
        std::copy(data.begin(), data.end(), frame.bytes.begin());
        const uint64_t expected = fanOut.drops().lateDatagrams + STATIONS - 1;
        fanOut.relay(frame.buffer(), table, table.begin()->endpoint);
        for (int wait = 0; wait < 5000 && fanOut.drops().lateDatagrams != expected; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return fanOut.reportFailures(nowMs);
    }

    static constexpr uint32_t STATIONS = 200;
    LogCapture log;
    ReflectorNetwork network{{"127.0.0.1", 0, false}};
    StationTable table;
    FanOut fanOut{network, {.relayAfterPolls = 1}, 2, std::chrono::milliseconds(0)};
};

TEST_F(FanOutDropsTest, LateDatagramsAreCountedAndSaidAtOnceThenOnceASecond) {
    const auto first = relayAndReport(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->lateFrames, 1u);
    EXPECT_EQ(first->lateDatagrams, STATIONS - 1) << "every station but the sender";
    EXPECT_THAT(log.messages(), Contains("The sender threads fell behind: 199 datagrams of 1 "
                                         "frame or poll waited more than 0 ms and were dropped"));

    EXPECT_FALSE(relayAndReport(500)) << "within a second of the last summary";
    EXPECT_EQ(fanOut.drops().lateDatagrams, 2 * (STATIONS - 1)) << "counted all the same";
    const auto later = fanOut.reportFailures(1000);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->lateDatagrams, STATIONS - 1) << "the drops since the last summary";
    EXPECT_FALSE(fanOut.reportFailures(3000)) << "nothing new, nothing said";
}

}  // namespace
