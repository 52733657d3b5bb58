#include "relay/frame_paths.h"

#include <gtest/gtest.h>

namespace {

Endpoint at(uint32_t port) {
    return Endpoint::ipv4(0x0100007F, port);
}

// The paths of one source join into one group, known by the first sender; a pair not seen
// again for FORGET_MS is forgotten, and the groups hold at most MOST senders.
TEST(FramePathsTest, PathsOfOneSourceAreKnownByTheFirstSenderUntilTheyFallSilent) {
    FramePaths paths;
    paths.sameFrame(at(1), at(2), 0);
    EXPECT_EQ(paths.sourceOf(at(2), 0), at(1));
    EXPECT_EQ(paths.sourceOf(at(1), 0), at(1));
    paths.sameFrame(at(2), at(1), 100);
    EXPECT_EQ(paths.sourceOf(at(1), 100), paths.sourceOf(at(2), 100)) << "either comes first";
    paths.sameFrame(at(3), at(2), 200);
    EXPECT_EQ(paths.sourceOf(at(1), 200), at(3)) << "a third path: the groups join";
    EXPECT_EQ(paths.sourceOf(at(2), 200), at(3));
    EXPECT_EQ(paths.sourceOf(at(4), 200), at(4)) << "a sender of no group";
    paths.sameFrame(at(3), at(1), 9'000);
    EXPECT_EQ(paths.sourceOf(at(2), 18'999), at(3)) << "seen again through its group";
    EXPECT_EQ(paths.sourceOf(at(2), 19'000), at(2)) << "forgotten";
    paths.prune(19'000);
    for (uint32_t port = 100; port < 100 + FramePaths::MOST + 10; ++port) {
        paths.sameFrame(at(1), at(port), 20'000);
    }
    EXPECT_EQ(paths.sourceOf(at(100 + FramePaths::MOST + 5), 20'000),
              at(100 + FramePaths::MOST + 5))
        << "past the bound, a new sender joins no group";
}

}  // namespace
