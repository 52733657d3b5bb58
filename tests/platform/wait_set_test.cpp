/*
 * Drives one eventfd through a wait set with a zero timeout, so each wait tells what is ready at
 * that instant and does not block. The interest moves from reading to writing to nothing, then the
 * descriptor is removed and registered again.
 */
#include "platform/wait_set.h"

#include <gtest/gtest.h>

#include "platform/wake_up.h"

namespace {

// An eventfd is always writable, and readable once signalled until cleared.
TEST(WaitSetTest, SaysWhatADescriptorIsReadyForAsItsInterestChanges) {
    platform::WakeUp wakeUp;
    platform::WaitSet set;
    const int descriptor = wakeUp.descriptor();
    ASSERT_GE(descriptor, 0);

    ASSERT_TRUE(set.add(descriptor));
    EXPECT_TRUE(set.wait(0).empty());
    wakeUp.signal();
    wakeUp.signal();
    auto ready = set.wait(0);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].descriptor, descriptor);
    EXPECT_TRUE(ready[0].readable);
    EXPECT_FALSE(ready[0].writable) << "not watched for writing";
    wakeUp.clear();
    EXPECT_TRUE(set.wait(0).empty()) << "both signals taken at once";

    ASSERT_TRUE(set.watch(descriptor, false, true));
    wakeUp.signal();
    ready = set.wait(0);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_TRUE(ready[0].writable);
    EXPECT_FALSE(ready[0].readable) << "no longer watched for reading";

    ASSERT_TRUE(set.watch(descriptor, false, false));
    EXPECT_TRUE(set.wait(0).empty());
    set.remove(descriptor);
    // The signal given while only writing was watched has not been cleared, so the descriptor is
    // readable as soon as it is watched for reading again.
    EXPECT_TRUE(set.watch(descriptor, true, false)) << "taken again after its removal";
    EXPECT_EQ(set.wait(0).size(), 1u);
}

}  // namespace
