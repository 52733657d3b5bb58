#include "tests/reflector/reflector_fixture.h"

#include "support/log.h"

void ReflectorFixture::SetUp() {
    port = freeUdpPort();
}

void ReflectorFixture::TearDown() {
    logClose();
}

void ReflectorFixture::startReflector(const std::string& settings) {
    const std::string ini =
        dir.write("test.ini", "[Info]\n" + infoSettings +
                                  "\n[Log]\nDisplayLevel=0\nFileLevel=1\n"
                                  "FilePath=" +
                                  dir.path() + "\nFileRoot=Tarnwell\n[Network]\nPort=" +
                                  std::to_string(port) + "\n" + settings + "\n");
    reflector = std::make_unique<Reflector>(ini, counter);
    ::testing::internal::CaptureStdout();
    const bool started = reflector->startUp();
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started);
    ASSERT_THAT(logged(), ::testing::ElementsAre("Starting Tarnwell-20161021"));
}

void ReflectorFixture::advance(uint32_t total, uint32_t step) {
    for (uint32_t done = 0; done < total;) {
        const uint32_t ms = std::min(step, total - done);
        pass(ms);
        done += ms;
    }
}

void ReflectorFixture::poll(const TestStation& station, const std::string& callsign) {
    send(station, pollPacket(callsign));
}

void ReflectorFixture::unlink(const TestStation& station) {
    send(station, bytes("YSFU"));
}

void ReflectorFixture::send(const TestStation& station, const std::vector<uint8_t>& datagram) {
    station.send(datagram, port);
    pass(0);
}

std::string ReflectorFixture::statusCount() {
    monitor.send("YSFS", port);
    pass(0);
    const auto reply = monitor.tryReceive();
    if (!reply || reply->size() != 42) {
        return "<no reply>";
    }
    return std::string(reply->begin() + 39, reply->end());
}

std::string ReflectorFixture::who(const std::string& callsign, const TestStation& station) {
    return callsign + " (127.0.0.1:" + std::to_string(station.port()) + ")";
}
