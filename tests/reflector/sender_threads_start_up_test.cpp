#include <gmock/gmock.h>

#include <string>

#include "reflector/reflector.h"
#include "support/log.h"
#include "tests/helpers/log_reader.h"
#include "tests/helpers/stream_capture.h"
#include "tests/helpers/temp_dir.h"
#include "tests/helpers/test_config.h"
#include "tests/helpers/test_packets.h"

namespace {

using ::testing::Contains;

TEST(SenderThreadsStartUpTest, TheStartUpLineNamesTheThreadsAndDebugKeepsTheLoopAlone) {
    struct Case {
        std::string settings;
        std::string line;
    };
    const Case cases[] = {
        {"SendThreads=1", "Relay sender threads: none, the main loop sends"},
        {"SendThreads=3", "Relay sender threads: 3, sharing a frame once 128 stations hear it"},
        {"SendThreads=3\nDebug=1", "Relay sender threads: none, the main loop sends"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        LogReader log(dir.path());
        TestConfig config;
        config.logDirectory = dir.path();
        config.port = freeUdpPort();
        config.network = c.settings;
        Reflector reflector(dir.write("test.ini", config.text()));
        StreamCapture out(stdout);
        const bool started = reflector.startUp();
        out.take();
        logClose();
        ASSERT_TRUE(started) << c.settings;
        EXPECT_THAT(log.fresh(), Contains(c.line)) << c.settings;
    }
}

}  // namespace
