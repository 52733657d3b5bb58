#include <gmock/gmock.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "network/packets.h"
#include "network/protocol.h"
#include "relay/fan_out.h"
#include "support/log.h"
#include "tests/relay/relay_fixture.h"

namespace {

// Enough stations that a frame is shared out over the sender threads.
constexpr int LISTENERS = static_cast<int>(FanOut::SPREAD_FROM) + 22;

// A relayed frame that carries its number in its first payload byte.
std::vector<uint8_t> numberedFrame(uint8_t number) {
    auto frame = dataPacket("TALKER", "G4ABC", "CQCQCQ");
    frame[ysf::PAYLOAD_OFFSET] = number;
    return frame;
}

// Every case runs with the loop sending alone and with four sender threads.
class SenderThreadsTest : public RelayFixture, public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override {
        RelayFixture::SetUp();
        settings.admission.maxStationsPerAddress = 0;
        settings.fanOut.sendThreads = static_cast<uint32_t>(GetParam());
        startRelay();
        poll(talker, "TALKER");
        for (int i = 0; i < LISTENERS; ++i) {
            listeners.push_back(std::make_unique<StationSocket>(target()));
            // Appended, not "L" + ...: GCC 12 warns falsely (-Wrestrict) about that form.
            std::string callsign = "L";
            callsign += std::to_string(i);
            poll(*listeners.back(), callsign);
        }
        talker.drain();
        for (const auto& listener : listeners) {
            ASSERT_EQ(receiveCount(*listener, 1), 1u) << "the answer to its poll";
        }
        logged();
    }

    // What a station received, in order: a frame's number, or -1 for a poll; `count` of them are
    // waited for, as long as a busy machine may take to deliver them.
    static std::vector<int> heard(const StationSocket& station, std::size_t count) {
        std::vector<int> seen;
        while (seen.size() < count) {
            const auto datagram = station.receive(DELIVERY_WAIT_MS);
            if (!datagram) {
                break;
            }
            seen.push_back(ysf::hasTag(datagram->data(), ysf::POLL_TAG)
                               ? -1
                               : static_cast<int>((*datagram)[ysf::PAYLOAD_OFFSET]));
        }
        return seen;
    }

    StationSocket talker{target()};
    std::vector<std::unique_ptr<StationSocket>> listeners;
};

TEST_P(SenderThreadsTest, EveryStationGetsTheFramesInTheOrderReceivedAndThePollAfterThoseBefore) {
    for (uint8_t number = 0; number < 10; ++number) {
        send(talker, numberedFrame(number));
    }
    pass(ysf::POLL_PERIOD_MS);
    for (uint8_t number = 10; number < 20; ++number) {
        send(talker, numberedFrame(number));
    }
    std::vector<int> frames;
    for (int number = 0; number < 20; ++number) {
        frames.push_back(number);
    }
    for (const auto& listener : listeners) {
        std::vector<int> seen = heard(*listener, frames.size() + 1);
        const auto poll = std::find(seen.begin(), seen.end(), -1);
        ASSERT_NE(poll, seen.end()) << "at " << listener->localPort();
        // The sender threads let the poll yield to the frames that came after it.
        if (GetParam() == 1) {
            EXPECT_EQ(poll - seen.begin(), 10);
        } else {
            EXPECT_GE(poll - seen.begin(), 10);
        }
        seen.erase(poll);
        ASSERT_EQ(seen, frames) << "at " << listener->localPort();
        EXPECT_FALSE(listener->tryReceive());
    }
    EXPECT_EQ(heard(talker, 1), std::vector<int>{-1}) << "the talker gets the poll alone";
}

TEST_P(SenderThreadsTest, AFrameGoesToTheStationsLinkedWhenItCameWhateverChangesBehindIt) {
    const StationSocket& leaving = *listeners.front();
    const StationSocket joining(target());
    send(talker, numberedFrame(1));
    unlink(leaving);
    poll(joining, "JOINING");
    send(talker, numberedFrame(2));

    EXPECT_EQ(heard(joining, 2), (std::vector<int>{-1, 2})) << "its poll's answer, then frame 2";
    for (std::size_t i = 1; i < listeners.size(); ++i) {
        ASSERT_EQ(heard(*listeners[i], 2), (std::vector<int>{1, 2}));
    }
    // Frame 2 has reached every other station by now, so it would have reached this one too.
    EXPECT_EQ(heard(leaving, 1), std::vector<int>{1});
    EXPECT_FALSE(leaving.tryReceive()) << "gone before the second frame";
}

INSTANTIATE_TEST_SUITE_P(LoopAloneAndFourThreads, SenderThreadsTest, ::testing::Values(1, 4),
                         [](const auto& test) {
                             return "SendThreads" + std::to_string(test.param);
                         });

class SenderThreadsLoopAloneTest : public SenderThreadsTest {};

TEST_P(SenderThreadsLoopAloneTest, FramesAreSentBeforeThePassEnds) {
    send(talker, numberedFrame(7));
    for (const auto& listener : listeners) {
        const auto datagram = listener->tryReceive();
        ASSERT_TRUE(datagram) << "at " << listener->localPort();
        EXPECT_EQ(*datagram, numberedFrame(7));
    }
}

INSTANTIATE_TEST_SUITE_P(SendThreadsOne, SenderThreadsLoopAloneTest, ::testing::Values(1));

// Debug=1 keeps every send to the loop as well: the reflector's start-up line shows it.
TEST(ChooseSenderThreadsTest, OneForEachCoreUpToFourUnlessConfigured) {
    struct Case {
        uint32_t configured;
        unsigned cores;
        std::size_t threads;
    };
    const Case cases[] = {
        {0, 1, 1}, {0, 2, 2}, {0, 3, 3}, {0, 5, 4}, {0, 64, 4}, {6, 2, 6}, {1, 64, 1}, {8, 64, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseSenderThreads(c.configured, c.cores), c.threads)
            << c.configured << " configured, " << c.cores << " cores";
    }
}

}  // namespace
