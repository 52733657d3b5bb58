#include "policy/link_churn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/helpers/log_capture.h"

namespace {

Endpoint at(const std::string& address, uint32_t port) {
    return {*platform::ipAddressFromText(address), port};
}

// Stations that link and unlink at once, from `count` sources that `source` names by number.
template <typename Source>
void churn(LinkChurn& churn, int count, Source source, uint64_t& nowMs) {
    for (int i = 0; i < count; ++i) {
        const Endpoint from = source(i);
        ASSERT_TRUE(churn.mayLink(from, nowMs)) << from.text();
        churn.unlinked(from, nowMs, nowMs + 100);
        nowMs += 1000;
    }
}

// An IPv6 abuser holds a whole network: its churn is counted, and blocked, by the network that
// MaxStationsPerAddress counts (IPv6PrefixLength), not by the address it rotates through.
TEST(LinkChurnTest, IPv6ChurnIsCountedAndBlockedByItsNetwork) {
    const LogCapture log;
    LinkChurn guard(30, 64);
    uint64_t nowMs = 0;
    churn(
        guard, 21, [](int i) { return at("2001:db8:1:2::" + std::to_string(i + 1), 40000); },
        nowMs);
    EXPECT_FALSE(guard.mayLink(at("2001:db8:1:2::99", 40000), nowMs)) << "another of its /64";
    EXPECT_TRUE(guard.mayLink(at("2001:db8:1:3::1", 40000), nowMs)) << "the next /64";
    EXPECT_THAT(log.messages(),
                ::testing::ElementsAre("Refusing new stations from 2001:db8:1:2::/64 for 30 s: "
                                       "its stations linked and unlinked more than 20 times in "
                                       "a minute"));
}

TEST(LinkChurnTest, IPv4ChurnIsCountedByAddress) {
    const LogCapture log;
    LinkChurn guard(30, 64);
    uint64_t nowMs = 0;
    churn(
        guard, 21, [](int i) { return at("192.0.2." + std::to_string(i + 1), 40000); }, nowMs);
    EXPECT_TRUE(guard.mayLink(at("192.0.2.1", 40001), nowMs)) << "21 hosts, once each";
    churn(
        guard, 21, [](int i) { return at("198.51.100.7", 40000 + static_cast<uint32_t>(i)); },
        nowMs);
    EXPECT_FALSE(guard.mayLink(at("198.51.100.7", 50000), nowMs)) << "one host, 21 times";
    EXPECT_THAT(log.messages(), ::testing::Contains(::testing::StartsWith(
                                    "Refusing new stations from 198.51.100.7 for 30 s")));
}

}  // namespace
