#include <gmock/gmock.h>

#include "tests/helpers/forged_icmp.h"
#include "tests/reflector/reflector_fixture.h"

namespace {

using UnreachableTest = ReflectorFixture;

// Anyone may send an ICMP message quoting a gateway's address and port, which many rooms show.
// A port unreachable from another address than the gateway's, and a host unreachable about a
// gateway that keeps polling, remove nobody however often they come.
TEST_F(UnreachableTest, ForgedIcmpFromAnotherAddressRemovesNobody) {
    const ForgedIcmp forger;
    if (!forger.open()) {
        GTEST_SKIP() << forger.whyNot();
    }
    startReflector();
    const StationSocket gateway{target()};
    poll(gateway, "G4ABC");
    logged();
    for (const uint8_t code : {uint8_t{3}, uint8_t{1}}) {
        for (int second = 0; second < 6; ++second) {
            ASSERT_TRUE(forger.sendUnreachable("127.8.8.8", port, gateway.localPort(), code));
            awaitArrival();
            pass(1000);
        }
        poll(gateway, "G4ABC");
    }
    EXPECT_THAT(logged(), ::testing::IsEmpty());
    EXPECT_EQ(statusCount(), "001");
}

// A port unreachable forged from the gateway's own address, the field a forger writes: a gateway
// that polls is never removed, one that fell silent is once it has missed a poll.
TEST_F(UnreachableTest, ForgedIcmpFromTheGatewaysOwnAddressRemovesOnlyAGatewayThatFellSilent) {
    const ForgedIcmp forger;
    if (!forger.open()) {
        GTEST_SKIP() << forger.whyNot();
    }
    startReflector();
    const StationSocket gateway{target()};
    poll(gateway, "G4ABC");
    logged();
    const std::string removal =
        "Removing " + who("G4ABC     ", gateway.localPort()) + " unreachable";
    for (int second = 1; second <= 20; ++second) {
        ASSERT_TRUE(forger.sendUnreachable("127.0.0.1", port, gateway.localPort(), 3));
        awaitArrival();
        pass(1000);
        if (second % 5 == 0) {
            poll(gateway, "G4ABC");
        }
    }
    EXPECT_THAT(logged(), ::testing::IsEmpty()) << "polling every 5 s, it stays";
    int removedAfter = 0;
    for (int second = 1; second <= 12 && removedAfter == 0; ++second) {
        ASSERT_TRUE(forger.sendUnreachable("127.0.0.1", port, gateway.localPort(), 3));
        awaitArrival();
        pass(1000);
        if (::testing::Value(logged(), ::testing::Contains(removal))) {
            removedAfter = second;
        }
    }
    EXPECT_GE(removedAfter, 8) << "not before it missed a poll";
    EXPECT_LE(removedAfter, 10) << "within about 10 s of its last poll";
}

// A host unreachable from a router counts once the gateway has missed its polls as well.
TEST_F(UnreachableTest, AHostUnreachableCountsOnceTheGatewayHasMissedItsPolls) {
    const ForgedIcmp router;
    if (!router.open()) {
        GTEST_SKIP() << router.whyNot();
    }
    startReflector();
    const StationSocket gateway{target()};
    poll(gateway, "G4ABC");
    pass(15000);
    logged();
    for (int second = 0; second < 3; ++second) {
        ASSERT_TRUE(router.sendUnreachable("127.9.9.9", port, gateway.localPort(), 1));
        awaitArrival();
        pass(1000);
    }
    EXPECT_THAT(logged(), ::testing::Contains("Removing " + who("G4ABC     ", gateway.localPort()) +
                                              " unreachable"));
}

}  // namespace
