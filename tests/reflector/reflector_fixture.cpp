#include "tests/reflector/reflector_fixture.h"

#include "tests/helpers/stream_capture.h"
#include "tests/helpers/test_config.h"

void ReflectorFixture::startReflector(const std::string& settings) {
    TestConfig config;
    config.info = infoSettings;
    config.logDirectory = dir.path();
    config.port = port;
    // The test's settings come last, so they may also open a section of their own, as the rooms
    // tests do with [Rooms].
    config.network = limitSettings + "\n" + settings;
    const std::string ini = dir.write("test.ini", config.text());
    // A case of a table that starts a reflector again reads only the new one's lines.
    logged();
    reflector = std::make_unique<Reflector>(ini, counter);
    StreamCapture capturedOut(stdout);
    const bool started = reflector->startUp();
    capturedOut.take();
    // A failed ASSERT leaves only this function; the calling test goes on unless it checks for the
    // failure itself.
    ASSERT_TRUE(started);
    const auto lines = logged();
    ASSERT_THAT(lines, ::testing::Contains(::testing::StartsWith("UDP receive buffer: ")));
    ASSERT_THAT(lines, ::testing::Contains(::testing::StartsWith("Relay sender threads: ")));
    // front() needs a line to exist, which the two Contains checks above have established.
    ASSERT_EQ(lines.front(), "Starting Tarnwell-20161021");
}
