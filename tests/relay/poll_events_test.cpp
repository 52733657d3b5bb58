#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "tests/relay/relay_fixture.h"

namespace {

// The stations' polls go to the status stream once a second, so that a page's "last poll" is
// true to the second without fetching the whole document.
class PollEventsTest : public RelayFixture {
  protected:
    void SetUp() override {
        RelayFixture::SetUp();
        startRelay();
        poll(alpha, "GW1");
        poll(bravo, "GW2");
        advance(1000, 100);
        seen = latest();
    }
    // The "polls" events published after `after`.
    std::vector<StatusEvent> pollEvents() {
        passUntilEventsHanded();
        bool missed = false;
        std::vector<StatusEvent> found;
        for (StatusEvent& event : statusFeed().eventsAfter(seen, 0, missed)) {
            seen = event.sequence;
            if (event.type == "polls") {
                found.push_back(std::move(event));
            }
        }
        return found;
    }
    uint64_t latest() const { return statusFeed().lastSequence(); }

    uint64_t seen = 0;
    StationSocket alpha{target()};
    StationSocket bravo{target()};
};

TEST_F(PollEventsTest, AtMostOnceASecondTheStationsThatPolledEachWithItsLatestPoll) {
    pollEvents();
    poll(alpha, "GW1");
    auto events = pollEvents();
    ASSERT_EQ(events.size(), 1u) << "the first poll after a quiet second at once";
    ASSERT_EQ(events[0].polls.size(), 1u) << "bravo did not poll";
    const std::string alphaId = statusFeed().snapshot()->stations->at(0)->id;
    EXPECT_EQ(events[0].polls[0].id, alphaId);

    pass(300);
    poll(alpha, "GW1");
    poll(bravo, "GW2");
    pass(300);
    EXPECT_TRUE(pollEvents().empty()) << "at most one a second";
    advance(500, 100);
    events = pollEvents();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].polls.size(), 2u) << "both, alpha once";
    const auto& alphaPoll =
        events[0].polls[0].id == alphaId ? events[0].polls[0] : events[0].polls[1];
    EXPECT_EQ(alphaPoll.atMs - events[0].timeMs, -700) << "its latest poll, 700 ms before";

    advance(3000, 100);
    EXPECT_TRUE(pollEvents().empty()) << "nothing when nobody polled";
}

}  // namespace
