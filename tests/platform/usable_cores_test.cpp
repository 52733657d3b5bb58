/*
 * Checks the two limits on usable cores: a CPU quota given as text, and the affinity mask of the
 * calling thread, which the second test narrows and then puts back.
 */
#include "platform/usable_cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstddef>
#include <optional>
#include <string>

namespace {

TEST(UsableCoresTest, AQuotaIsWholeCoresRoundedUpAndMaxIsNone) {
    const struct {
        const char* cpuMax;
        std::optional<unsigned> cores;
    } cases[] = {
        {"300000 100000", 3u},        {"150000 100000", 2u}, {"50000 100000", 1u},
        {"max 100000", std::nullopt}, {"", std::nullopt},    {"0 100000", std::nullopt},
        {"100000 0", std::nullopt},
    };
    // Quota over period, rounded up: 150000 / 100000 is 1.5 and gives 2. A zero on either side
    // gives no limit, so no division by zero takes place.
    for (const auto& c : cases) {
        EXPECT_EQ(platform::coresOfQuota(c.cpuMax), c.cores) << '"' << c.cpuMax << '"';
    }
}

// The thread's own affinity mask bounds the cores, as taskset or systemd's CPUAffinity set it.
TEST(UsableCoresTest, TheAffinityMaskBoundsTheCores) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    if (CPU_COUNT(&before) < 2) {
        GTEST_SKIP() << "this process may use one core only";
    }
    const unsigned all = platform::usableCores();
    cpu_set_t one;
    CPU_ZERO(&one);
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        // Takes the first core already allowed, since core 0 may lie outside the mask and setting
        // it would then fail.
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned pinned = platform::usableCores();
    // Restored before the checks, so a failed one cannot leave later tests pinned to one core.
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(pinned, 1u);
    EXPECT_LE(all, static_cast<unsigned>(CPU_COUNT(&before)));
    EXPECT_GE(all, 1u);
}

}  // namespace
