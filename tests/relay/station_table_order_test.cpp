#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "relay/station_table.h"
#include "tests/helpers/log_capture.h"

namespace {

using ::testing::ElementsAre;

// The table alone, with the loop's clock chosen by the test.
class StationTableOrderTest : public ::testing::Test {
  protected:
    // Pads with ten spaces and passes the first ten bytes, so "AA" becomes AA and eight spaces.
    void link(const char* callsign, uint32_t port, uint64_t nowMs) {
        const std::string field = std::string(callsign) + std::string(10, ' ');
        table.link(std::span(reinterpret_cast<const uint8_t*>(field.data()), 10),
                   Endpoint::ipv4(ADDRESS, port), nowMs);
    }
    // The station must be linked already: find gives nullptr for an unknown endpoint, and the
    // result is dereferenced.
    void refresh(uint32_t port, uint64_t nowMs) {
        table.refresh(*table.find(Endpoint::ipv4(ADDRESS, port)), nowMs);
    }
    std::vector<std::string> callsigns() const {
        std::vector<std::string> result;
        for (const LinkedStation& station : table) {
            // Callsigns in a test must differ within their first two characters to be told apart.
            result.emplace_back(station.callsign.data(), 2);
        }
        return result;
    }

    static constexpr uint32_t ADDRESS = 0x0100007F;
    LogCapture log;
    StationTable table;
};

TEST_F(StationTableOrderTest, TheFirstExpiredStationInTableOrderGoesFirstWhateverItsDeadline) {
    link("AA", 1, 0);
    link("BB", 2, 10);
    link("CC", 3, 20);
    refresh(1, 30);  // AA now has the latest deadline of the three
    // The deadlines are 60'030 for AA, 60'010 for BB and 60'020 for CC, so this is one millisecond
    // before the earliest.
    table.removeExpired(60'009);
    EXPECT_THAT(callsigns(), ElementsAre("AA", "BB", "CC")) << "nothing due yet";
    // All three are overdue now, yet one call removes one station, so emptying the table takes
    // three calls.
    table.removeExpired(100'000);
    EXPECT_THAT(callsigns(), ElementsAre("BB", "CC"));
    table.removeExpired(100'000);
    EXPECT_THAT(callsigns(), ElementsAre("CC"));
    table.removeExpired(100'000);
    EXPECT_TRUE(table.empty());
}

TEST_F(StationTableOrderTest, AStationIsDueExactlySixtySecondsAfterItsLastPoll) {
    link("AA", 1, 500);
    link("BB", 2, 600);
    refresh(1, 1000);
    // AA is due at 61'000 (1000 + 60'000) and BB at 60'600; the deadline itself already counts as
    // expired.
    table.removeExpired(60'599);
    EXPECT_EQ(table.size(), 2u);
    table.removeExpired(60'600);
    EXPECT_THAT(callsigns(), ElementsAre("AA"));
    table.removeExpired(60'999);
    EXPECT_THAT(callsigns(), ElementsAre("AA"));
    table.removeExpired(61'000);
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.find(Endpoint::ipv4(ADDRESS, 1)), nullptr);
}

// Polls and removals from the middle of the order of deadlines leave the others in it, in the
// order of their last polls.
TEST_F(StationTableOrderTest, StationsLeavingAndPollingAnywhereKeepTheOthersDueInOrder) {
    link("AA", 1, 0);
    link("BB", 2, 10);
    link("CC", 3, 20);
    link("DD", 4, 25);
    refresh(2, 30);  // due: AA, CC, DD, BB
    table.unlink(*table.find(Endpoint::ipv4(ADDRESS, 3)));
    refresh(1, 40);  // due: DD, BB, AA
    EXPECT_EQ(table.msToNextExpiry(1000), 60'025u - 1000);
    table.removeExpired(60'029);
    EXPECT_THAT(callsigns(), ElementsAre("AA", "BB"));
    EXPECT_EQ(table.msToNextExpiry(60'029), 1u);
    table.removeExpired(60'040);
    EXPECT_THAT(callsigns(), ElementsAre("BB")) << "both due: the first in table order goes";
    table.removeExpired(60'040);
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.msToNextExpiry(60'040), std::nullopt);
    link("EE", 5, 70'000);
    EXPECT_EQ(table.msToNextExpiry(70'000), 60'000u);
}

TEST_F(StationTableOrderTest, FindsByTheExactAddressAndPort) {
    link("AA", 1, 0);
    link("BB", 2, 0);
    EXPECT_EQ(std::string(table.find(Endpoint::ipv4(ADDRESS, 2))->callsign.data(), 2), "BB");
    EXPECT_EQ(table.find(Endpoint::ipv4(ADDRESS, 3)), nullptr);
    EXPECT_EQ(table.find(Endpoint::ipv4(ADDRESS + 1, 1)), nullptr);
    table.unlink(*table.find(Endpoint::ipv4(ADDRESS, 1)));
    EXPECT_EQ(table.find(Endpoint::ipv4(ADDRESS, 1)), nullptr);
    EXPECT_THAT(callsigns(), ElementsAre("BB"));
}

Endpoint ipv6(const char* text, uint32_t port) {
    return {platform::ipAddressFromText(text).value(), port};
}

TEST(StationTableCountTest, CountsAnIpv6StationByItsNetworkAndAnIpv4OneByItsAddress) {
    const LogCapture log;
    const std::string field = "G4ABC     ";
    const auto callsign = std::span(reinterpret_cast<const uint8_t*>(field.data()), 10);
    for (const uint32_t prefixLength : {64u, 128u}) {
        StationTable table(prefixLength);
        table.link(callsign, ipv6("2001:db8:1:2::10", 40000), 0);
        table.link(callsign, ipv6("2001:db8:1:2:ffff::99", 40000), 0);
        table.link(callsign, ipv6("2001:db8:1:3::10", 40000), 0);
        table.link(callsign, Endpoint::ipv4(0x0100007F, 40000), 0);
        table.link(callsign, Endpoint::ipv4(0x0100007F, 40001), 0);
        // With 64 bits the ::10 and ffff::99 stations share a network and count as two; with 128
        // bits each address stands alone. The queries use port 1, which no station has, because
        // the port plays no part.
        const std::size_t sameNetwork = prefixLength == 64 ? 2 : 1;
        EXPECT_EQ(table.countAt(ipv6("2001:db8:1:2::10", 1)), sameNetwork) << prefixLength;
        EXPECT_EQ(table.countAt(ipv6("2001:db8:1:2:abcd::1", 1)), prefixLength == 64 ? 2u : 0u)
            << prefixLength;
        EXPECT_EQ(table.countAt(ipv6("2001:db8:1:3::10", 1)), 1u) << prefixLength;
        EXPECT_EQ(table.countAt(Endpoint::ipv4(0x0100007F, 1)), 2u) << prefixLength;
        table.unlink(*table.find(ipv6("2001:db8:1:2::10", 40000)));
        // One either way: the shared network drops from two to one, or this address keeps its own
        // count of one.
        EXPECT_EQ(table.countAt(ipv6("2001:db8:1:2:ffff::99", 1)), 1u) << prefixLength;
    }
}

}  // namespace
