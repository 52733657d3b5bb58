/*
 * Feeds ClusterFloor hand-made claims from two or more nodes and checks which of them may be
 * relayed at each moment. The floor goes by the claimed start and then by the node name, so nodes
 * that hear the same transmissions in different orders settle on one talker. A verdict depends on
 * the calls before it, so the order and the passed milliseconds of each test matter.
 */
#include "relay/cluster_floor.h"

#include <gtest/gtest.h>

namespace {

// LATER_ON_A has the lower node name but starts 40 ms later, so it shows that the start outranks
// the name; SAME_TIME_ON_A leaves only the name to decide.
const ClusterFloor::Claim EARLY_ON_B{"b", 7, 1000};
const ClusterFloor::Claim LATER_ON_A{"a", 3, 1040};
const ClusterFloor::Claim SAME_TIME_ON_A{"a", 9, 1000};

TEST(ClusterFloorTest, TheTransmissionThatStartedFirstHoldsTheFloorWhicheverComesFirst) {
    // The same two transmissions, their first frames arriving in either order: one verdict.
    for (const bool earlyArrivesFirst : {true, false}) {
        ClusterFloor floor;
        if (earlyArrivesFirst) {
            EXPECT_TRUE(floor.admit(EARLY_ON_B, false, 0));
            EXPECT_FALSE(floor.admit(LATER_ON_A, false, 10));
        } else {
            EXPECT_TRUE(floor.admit(LATER_ON_A, false, 0));
            EXPECT_TRUE(floor.admit(EARLY_ON_B, false, 10));
            EXPECT_FALSE(floor.admit(LATER_ON_A, false, 20)) << "the later one yields at once";
        }
        EXPECT_TRUE(floor.admit(EARLY_ON_B, false, 100));
    }
}

TEST(ClusterFloorTest, TiesGoToTheLowerNodeName) {
    ClusterFloor floor;
    EXPECT_TRUE(floor.admit(EARLY_ON_B, false, 0));
    EXPECT_TRUE(floor.admit(SAME_TIME_ON_A, false, 5));
    EXPECT_FALSE(floor.admit(EARLY_ON_B, false, 10));
}

TEST(ClusterFloorTest, TheFloorPassesOnAtTheHoldersEndOrAfterItsSilence) {
    ClusterFloor floor;
    floor.admit(EARLY_ON_B, false, 0);
    EXPECT_FALSE(floor.admit(LATER_ON_A, false, 50));
    EXPECT_TRUE(floor.admit(EARLY_ON_B, true, 100)) << "its end frame is relayed";
    EXPECT_TRUE(floor.admit(LATER_ON_A, false, 150));

    ClusterFloor silent;
    silent.admit(EARLY_ON_B, false, 0);
    // The holder's last frame came at 0: a silence of exactly QUIET_MS still keeps the floor, one
    // millisecond more loses it.
    EXPECT_FALSE(silent.admit(LATER_ON_A, false, ClusterFloor::QUIET_MS));
    EXPECT_TRUE(silent.admit(LATER_ON_A, false, ClusterFloor::QUIET_MS + 1));
    EXPECT_EQ(silent.size(), 1u) << "the silent holder is forgotten";
}

TEST(ClusterFloorTest, AFloodOfTransmissionsIsBoundedAndTheHolderKeepsTheFloor) {
    ClusterFloor floor;
    EXPECT_TRUE(floor.admit(EARLY_ON_B, false, 0));
    for (uint64_t id = 0; id < 2 * ClusterFloor::MOST_CLAIMS; ++id) {
        // These claims start at 2000, after the holder's 1000, so none may win however many come.
        EXPECT_FALSE(floor.admit({"flood", id, 2000}, false, 1));
    }
    EXPECT_EQ(floor.size(), ClusterFloor::MOST_CLAIMS);
    EXPECT_TRUE(floor.admit(EARLY_ON_B, false, 2));
}

}  // namespace
