#include "policy/link_churn.h"

#include <gtest/gtest.h>

#include <string>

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
    LinkChurn guard(30, 64);
    uint64_t nowMs = 0;
    churn(
        guard, 21, [](int i) { return at("2001:db8:1:2::" + std::to_string(i + 1), 40000); },
        nowMs);
    EXPECT_FALSE(guard.mayLink(at("2001:db8:1:2::99", 40000), nowMs)) << "another of its /64";
    EXPECT_TRUE(guard.mayLink(at("2001:db8:1:3::1", 40000), nowMs)) << "the next /64";
    const auto changes = guard.takeChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].began);
    EXPECT_EQ(changes[0].host, "2001:db8:1:2::/64");
    EXPECT_TRUE(guard.takeChanges().empty()) << "each change is handed out once";

    guard.prune(nowMs + 30'000);
    const auto ended = guard.takeChanges();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_FALSE(ended[0].began);
    EXPECT_EQ(ended[0].refused, 1u) << "the one link of its /64 refused";
}

TEST(LinkChurnTest, IPv4ChurnIsCountedByAddress) {
    LinkChurn guard(30, 64);
    uint64_t nowMs = 0;
    churn(
        guard, 21, [](int i) { return at("192.0.2." + std::to_string(i + 1), 40000); }, nowMs);
    EXPECT_TRUE(guard.mayLink(at("192.0.2.1", 40001), nowMs)) << "21 hosts, once each";
    churn(
        guard, 21, [](int i) { return at("198.51.100.7", 40000 + static_cast<uint32_t>(i)); },
        nowMs);
    EXPECT_FALSE(guard.mayLink(at("198.51.100.7", 50000), nowMs)) << "one host, 21 times";
    const auto changes = guard.takeChanges();
    ASSERT_EQ(changes.size(), 1u) << "21 hosts once each are no churn";
    EXPECT_EQ(changes[0].host, "198.51.100.7");
    EXPECT_EQ(guard.blockSeconds(), 30u);
}

}  // namespace
