#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/relay/relay_fixture.h"

namespace {

// A snapshot's rows of stations are shared with the snapshot before while their stations stay
// as they were, and made anew for a station that told more of itself or linked anew.
class StatusRowsTest : public RelayFixture {
  protected:
    void SetUp() override {
        RelayFixture::SetUp();
        startRelay();
    }
    // The rows once a snapshot shows `count` stations after what changed.
    StatusSnapshot::StationRows rows(std::size_t count) {
        for (int passes = 0; passes < 20; ++passes) {
            advance(1000, 100);
            const auto snapshot = statusFeed().snapshot();
            if (snapshot && snapshot->stations->size() == count) {
                return *snapshot->stations;
            }
        }
        return {};
    }
    std::vector<uint8_t> infoOf(const std::string& callsign, const std::string& name) const {
        std::string text = "YSFI" + callsign;
        text.resize(14, ' ');
        text += "430125000438725000IO91wm" + name;
        text.resize(80, ' ');
        return {text.begin(), text.end()};
    }

    StationSocket alpha{target()};
    StationSocket bravo{target()};
    StationSocket charlie{target()};
};

TEST_F(StatusRowsTest, ARowIsMadeAnewOnlyForAStationThatChanged) {
    poll(alpha, "GW1");
    poll(bravo, "GW2");
    poll(charlie, "GW3");
    const auto before = rows(3);
    ASSERT_EQ(before.size(), 3u);

    send(bravo, infoOf("GW2", "Reading"));
    advance(1000, 100);
    const auto told = rows(3);
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[0], before[0]);
    EXPECT_EQ(told[2], before[2]);
    EXPECT_NE(told[1], before[1]);
    ASSERT_NE(told[1]->info, nullptr) << "the new row shows the info";
    EXPECT_EQ(told[1]->info->name, "Reading");

    unlink(alpha);
    const auto gone = rows(2);
    ASSERT_EQ(gone.size(), 2u);
    EXPECT_EQ(gone[0], told[1]);
    EXPECT_EQ(gone[1], told[2]);

    poll(alpha, "GW1");
    const auto back = rows(3);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0], told[1]);
    EXPECT_EQ(back[1], told[2]);
    EXPECT_EQ(back[2]->callsign, "GW1") << "linked anew, last in the order of first polls";
    EXPECT_GT(back[2]->linkedSinceMs, before[0]->linkedSinceMs);
}

}  // namespace
