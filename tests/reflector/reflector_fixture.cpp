#include "tests/reflector/reflector_fixture.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "network/protocol.h"
#include "support/log.h"
#include "tests/helpers/stream_capture.h"
#include "tests/helpers/test_config.h"

std::vector<std::string> ReflectorFixture::passUntilLogged(const std::string& start) {
    std::vector<std::string> lines;
    for (int waits = 0; waits < 5000; ++waits) {
        pass(0);
        for (std::string& line : logged()) {
            lines.push_back(std::move(line));
        }
        if (std::any_of(lines.begin(), lines.end(),
                        [&](const std::string& line) { return line.starts_with(start); })) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return lines;
}

void ReflectorFixture::TearDown() {
    logClose();
}

void ReflectorFixture::startReflector(const std::string& settings) {
    TestConfig config;
    config.info = infoSettings;
    config.logDirectory = dir.path();
    config.port = port;
    config.network = limitSettings + "\n" + settings;
    const std::string ini = dir.write("test.ini", config.text());
    // A case of a table that starts a reflector again reads only the new one's lines.
    logged();
    reflector = std::make_unique<Reflector>(ini, counter);
    StreamCapture capturedOut(stdout);
    const bool started = reflector->startUp();
    capturedOut.take();
    ASSERT_TRUE(started);
    const auto lines = logged();
    ASSERT_THAT(lines, ::testing::Contains(::testing::StartsWith("UDP receive buffer: ")));
    ASSERT_THAT(lines, ::testing::Contains(::testing::StartsWith("Relay sender threads: ")));
    ASSERT_EQ(lines.front(), "Starting Tarnwell-20161021");
}

void ReflectorFixture::advance(uint32_t total, uint32_t step) {
    for (uint32_t done = 0; done < total;) {
        const uint32_t ms = std::min(step, total - done);
        pass(ms);
        done += ms;
    }
}

void ReflectorFixture::poll(const StationSocket& station, const std::string& callsign) {
    send(station, pollPacket(callsign));
}

void ReflectorFixture::unlink(const StationSocket& station) {
    send(station, bytes("YSFU"));
}

void ReflectorFixture::send(const StationSocket& station, const std::vector<uint8_t>& datagram) {
    station.send(datagram);
    pass(0);
}

std::string ReflectorFixture::statusCount() {
    monitor.send("YSFS");
    pass(0);
    const auto reply = monitor.tryReceive();
    if (!reply || reply->size() != ysf::STATUS_REPLY_LENGTH) {
        return "<no reply>";
    }
    return std::string(reply->begin() + ysf::STATUS_COUNT_OFFSET, reply->end());
}
