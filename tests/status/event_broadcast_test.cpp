#include "status/event_broadcast.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

struct CountingSleeper final : EventBroadcast::Sleeper {
    void park() override { ++parked; }
    void wake() override { ++woken; }
    // Atomic, because a wake can come from another thread than the one that parks.
    std::atomic<int> parked{0};
    std::atomic<int> woken{0};
};

StatusEvent linkOf(const std::string& callsign) {
    StatusEvent event;
    event.type = "link";
    event.timeMs = 1'000;
    event.station = StationStatus{};
    event.station->callsign = callsign;
    return event;
}

class EventBroadcastTest : public ::testing::Test {
  protected:
    void SetUp() override { broadcast.start(); }

    // Callsigns start again at G4A0 with each call; events are told apart by their sequence
    // number.
    void push(int count) {
        for (int i = 0; i < count; ++i) {
            feed.push(linkOf("G4A" + std::to_string(i)));
        }
        feed.flush();
    }

    // Takes at `position` until something other than Nothing comes, waiting up to 3 s.
    EventBroadcast::Next nextAt(EventBroadcast::Position& position) {
        for (int tries = 0; tries < 300; ++tries) {
            EventBroadcast::Next next = broadcast.take(position, nullptr);
            if (next.kind != EventBroadcast::Next::Nothing) {
                return next;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }

    // Declared before the broadcast that refers to it, so it is destroyed after it.
    StatusFeed feed;
    EventBroadcast broadcast{feed, "RUN", false};
};

TEST_F(EventBroadcastTest, EveryStreamSendsTheSameTextOfEachEventInTurnAndSleepsBetween) {
    uint64_t sequence = 99;
    EventBroadcast::Position first = broadcast.newest(sequence);
    EXPECT_EQ(sequence, 0U);
    EventBroadcast::Position second = first;
    CountingSleeper sleeper;
    EXPECT_EQ(broadcast.take(first, &sleeper).kind, EventBroadcast::Next::Nothing);
    // A take that finds nothing and is given a sleeper parks it; the takes with nullptr in nextAt
    // do not.
    EXPECT_EQ(sleeper.parked, 1);

    push(2);
    const EventBroadcast::Next one = nextAt(first);
    ASSERT_EQ(one.kind, EventBroadcast::Next::Text);
    // rfind with position 0 tests for a prefix. RUN is the name given to the broadcast and 1 the
    // event's sequence number.
    EXPECT_EQ(one.text->rfind("id: RUN-1\nevent: link\ndata: {", 0), 0U) << *one.text;
    EXPECT_EQ(sleeper.woken, 1) << "woken once by the first chunk";
    const EventBroadcast::Next two = nextAt(first);
    ASSERT_EQ(two.kind, EventBroadcast::Next::Text);
    EXPECT_NE(two.text->find("G4A1"), std::string::npos);
    EXPECT_EQ(nextAt(second).text, one.text) << "one text for every stream";
    EXPECT_EQ(nextAt(second).text, two.text);

    broadcast.stop();
    EXPECT_EQ(broadcast.take(first, &sleeper).kind, EventBroadcast::Next::Ended);
}

TEST_F(EventBroadcastTest, AStreamThatFellBehindTheRingSendsASnapshotAndGoesOnFromTheNewest) {
    uint64_t sequence = 0;
    EventBroadcast::Position behind = broadcast.newest(sequence);
    const int count = static_cast<int>(EventBroadcast::RING_CHUNKS) + 10;
    for (int sent = 0; sent < count; sent += 100) {
        push(std::min(100, count - sent));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Until the newest event is in the ring: its position alone may count a mark of events
    // the feed dropped while the thread was behind, before the last events came.
    for (int tries = 0; tries < 300; ++tries) {
        broadcast.newest(sequence);
        if (sequence >= static_cast<uint64_t>(count)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(sequence, static_cast<uint64_t>(count));
    const EventBroadcast::Next next = broadcast.take(behind, nullptr);
    ASSERT_EQ(next.kind, EventBroadcast::Next::Snapshot);
    EXPECT_EQ(next.sequence, static_cast<uint64_t>(count));
    EXPECT_EQ(broadcast.take(behind, nullptr).kind, EventBroadcast::Next::Nothing);

    // A client that saw event 5 has lost those the ring no longer holds; one that saw the
    // last but one goes on with the last.
    EXPECT_FALSE(broadcast.after(5));
    EXPECT_TRUE(broadcast.after(10)) << "the first it holds comes next";
    EXPECT_FALSE(broadcast.after(count + 1)) << "an event that never came";
    auto resumed = broadcast.after(count - 1);
    ASSERT_TRUE(resumed);
    const EventBroadcast::Next last = broadcast.take(*resumed, nullptr);
    ASSERT_EQ(last.kind, EventBroadcast::Next::Text);
    EXPECT_EQ(last.text->rfind("id: RUN-" + std::to_string(count) + "\n", 0), 0U);
}

}  // namespace
