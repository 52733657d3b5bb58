#include "network/sender_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/helpers/test_packets.h"
#include "tools/station/station_socket.h"

namespace {

SenderPool::SharedDestinations listOf(const std::vector<Endpoint>& endpoints) {
    return std::make_shared<const DestinationList>(endpoints);
}

constexpr std::size_t THREADS = 4;
constexpr int RECEIVE_TIMEOUT_MS = 2000;

// Waits, at most `longest`, until the pool has sent everything it was handed.
bool becomesIdle(const SenderPool& pool,
                 std::chrono::steady_clock::duration longest = std::chrono::seconds(2)) {
    const auto deadline = std::chrono::steady_clock::now() + longest;
    while (!pool.idle() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pool.idle();
}

class SenderPoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(socket.open());
        for (std::size_t i = 0; i < 40; ++i) {
            receivers.push_back(std::make_unique<StationSocket>(loopback(port), "127.0.0.1"));
        }
    }

    // The receivers, each in the list of thread i % THREADS.
    std::vector<SenderPool::SharedDestinations> shares() const {
        std::vector<std::vector<Endpoint>> lists(THREADS);
        for (std::size_t i = 0; i < receivers.size(); ++i) {
            lists[i % THREADS].push_back(loopback(receivers[i]->localPort()));
        }
        std::vector<SenderPool::SharedDestinations> shared;
        for (auto& list : lists) {
            shared.push_back(listOf(list));
        }
        return shared;
    }

    uint16_t port = freeUdpPort();
    UdpSocket socket{"", port};
    SharedSender sender{socket};
    std::vector<std::unique_ptr<StationSocket>> receivers;
};

TEST_F(SenderPoolTest, EachDestinationGetsItsDatagramsInTheOrderHandedIn) {
    SenderPool pool(sender, THREADS);
    for (uint8_t number = 0; number < 100; ++number) {
        // The loop keeps no list: the jobs alone hold them.
        const auto lists = shares();
        for (std::size_t thread = 0; thread < THREADS; ++thread) {
            ASSERT_TRUE(pool.hand(thread, std::vector<uint8_t>(20, number), lists[thread]));
        }
    }
    for (const auto& receiver : receivers) {
        for (uint8_t number = 0; number < 100; ++number) {
            ASSERT_EQ(receiver->receive(RECEIVE_TIMEOUT_MS), std::vector<uint8_t>(20, number))
                << "at " << receiver->localPort();
        }
    }
    EXPECT_TRUE(becomesIdle(pool));
    EXPECT_EQ(socket.sent(), 100u * receivers.size());
}

TEST_F(SenderPoolTest, SkipsTheSenderAndCountsRefusedSendsWithTheirCode) {
    SenderPool pool(sender, THREADS);
    const std::vector<Endpoint> endpoints = {
        loopback(receivers[0]->localPort()),
        loopback(0),  // port 0 is no destination
        loopback(receivers[1]->localPort()),
    };
    ASSERT_TRUE(pool.hand(2, bytes("YSFP"), listOf(endpoints), endpoints.back()));
    ASSERT_TRUE(becomesIdle(pool));
    EXPECT_EQ(receivers[0]->tryReceive(), bytes("YSFP"));
    EXPECT_FALSE(receivers[1]->tryReceive()) << "skipped";
    EXPECT_EQ(pool.refusals().count, 1u);
    EXPECT_NE(pool.refusals().lastError, 0);
    EXPECT_EQ(socket.sendErrors(), 1u);
}

}  // namespace

namespace {

// The time the pool reads, moved by the test alone.
std::atomic<int64_t> chosenMs{0};
std::chrono::steady_clock::time_point chosenTime() {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(chosenMs.load()));
}

TEST_F(SenderPoolTest, AJobThatWaitedTooLongIsDroppedAndCounted) {
    // One thread is taken up by a job of 300 000 sends, the first to a receiver, the rest to
    // a port where nothing listens; while it sends, another job is handed and the pool's clock
    // moves past the oldest age allowed, so that job is too old when its turn comes.
    chosenMs = 0;
    SenderPool pool(sender, 1, 16, std::chrono::milliseconds(100), &chosenTime);
    std::vector<Endpoint> endpoints(300'000, loopback(freeUdpPort()));
    endpoints.front() = loopback(receivers[1]->localPort());
    const auto frame = dataPacket("GW1", "G4ABC", "CQCQCQ");
    ASSERT_TRUE(pool.hand(0, frame, listOf(endpoints)));
    ASSERT_TRUE(receivers[1]->receive(RECEIVE_TIMEOUT_MS)) << "the first job is being sent";
    const auto late = shares()[0];
    ASSERT_TRUE(pool.hand(0, frame, late, loopback(receivers[0]->localPort())));
    chosenMs = 10'000;
    ASSERT_TRUE(becomesIdle(pool, std::chrono::seconds(60)));
    EXPECT_EQ(pool.staleDrops().jobs, 1u) << "the first job was fresh when it was taken";
    EXPECT_EQ(pool.staleDrops().datagrams, late->size() - 1)
        << "each datagram it was to send counted, its sender's own left out";
    EXPECT_FALSE(receivers[0]->tryReceive()) << "the late job was not sent";
}

TEST_F(SenderPoolTest, AJobHandedBehindYieldsToFramesAndGivesWayToTheNextOfItsKind) {
    // Nothing here is to go late, however slow the machine.
    SenderPool pool(sender, 1, SenderPool::QUEUE_CAPACITY, std::chrono::minutes(1));
    // Far more stations than one slice, the receiver last; the rest at a port where nothing
    // listens.
    std::vector<Endpoint> endpoints(20000, loopback(freeUdpPort()));
    endpoints.push_back(loopback(receivers[0]->localPort()));
    const auto everyone = listOf(endpoints);
    const auto one = [](const StationSocket& station) {
        return listOf({loopback(station.localPort())});
    };

    pool.handBehind(0, bytes("YSFP"), everyone);
    ASSERT_TRUE(pool.hand(0, bytes("YSFD"), one(*receivers[0])));
    EXPECT_EQ(receivers[0]->receive(RECEIVE_TIMEOUT_MS), bytes("YSFD")) << "the frame first";
    EXPECT_EQ(receivers[0]->receive(RECEIVE_TIMEOUT_MS), bytes("YSFP"));
    ASSERT_TRUE(becomesIdle(pool));
    EXPECT_EQ(pool.staleDrops().jobs, 0u);

    pool.handBehind(0, bytes("YSFP1"), everyone);
    pool.handBehind(0, bytes("YSFP2"), one(*receivers[1]));
    EXPECT_EQ(receivers[1]->receive(RECEIVE_TIMEOUT_MS), bytes("YSFP2"));
    ASSERT_TRUE(becomesIdle(pool));
    EXPECT_FALSE(receivers[0]->tryReceive()) << "the first poll gave way before its last slice";
    EXPECT_EQ(pool.staleDrops().jobs, 1u);
    EXPECT_GT(pool.staleDrops().datagrams, 0u);
    EXPECT_LE(pool.staleDrops().datagrams, everyone->size());
}

// While frames keep the queue from ever emptying, the job that yields still ends: it takes a
// slice after each frame.
TEST_F(SenderPoolTest, AJobHandedBehindEndsWhileFramesNeverLetTheQueueEmpty) {
    SenderPool pool(sender, 1, SenderPool::QUEUE_CAPACITY, std::chrono::minutes(1));
    std::vector<Endpoint> endpoints(3 * SenderPool::BEHIND_SLICE, loopback(freeUdpPort()));
    endpoints.push_back(loopback(receivers[0]->localPort()));
    const auto everyone = listOf(endpoints);
    const auto busy = listOf(std::vector<Endpoint>(32, loopback(freeUdpPort())));
    pool.handBehind(0, bytes("YSFP"), everyone);
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::vector<uint8_t>> polled;
    for (int frames = 0; frames < 200000 && !polled; ++frames) {
        pool.hand(0, bytes("YSFD"), busy);
        polled = receivers[0]->tryReceive();
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) {
            break;
        }
    }
    ASSERT_TRUE(polled) << "the poll ended within 5 s of frames";
    EXPECT_EQ(*polled, bytes("YSFP"));
}

}  // namespace
