/*
 * Runs a reflector inside the test's own thread, where time moves only by the milliseconds given
 * to each pass. startReflector() writes the configuration and creates the reflector; the other
 * methods need it, since they call through that pointer. A sending helper puts a datagram on the
 * socket and then makes passes until the reflector's count of taken datagrams moves, so a test can
 * look at the effect right after the call. The receiving helpers make no passes: what they read
 * must already have been sent by an earlier pass or by a sender thread. Waits are bounded, and
 * running out of time is left for the test's assertions to notice.
 */
#include "tests/reflector/reflector_fixture.h"

#include <poll.h>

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
        // Each call to logged() hands over only new messages, so they are gathered here; the
        // search below covers the whole collection, and after about 5000 waits it is returned even
        // without a match.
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
    // The fixture's members outlive TearDown, so the log is closed before the temporary directory
    // holding it is destroyed.
    logClose();
}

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

void ReflectorFixture::advance(uint32_t total, uint32_t step) {
    for (uint32_t done = 0; done < total;) {
        // The last pass is cut to what remains: 2500 in steps of 1000 gives 1000, 1000 and 500. A
        // step of 0 would never end.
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
    passUntilTaken();
}

void ReflectorFixture::passUntilTaken() {
    // Read before the first pass, so that a datagram taken in that very pass counts. Any datagram
    // moves the count, not just the one last sent.
    const uint64_t before = reflector->datagramsTaken();
    pass(0);
    for (int waits = 0; reflector->datagramsTaken() == before && waits < DELIVERY_WAIT_MS;
         ++waits) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pass(0);
    }
}

void ReflectorFixture::passUntilEventsHanded() {
    for (int waits = 0; reflector->statusFeed().hasPending() && waits < DELIVERY_WAIT_MS; ++waits) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pass(0);
    }
}

void ReflectorFixture::awaitArrival() {
    pollfd socket{reflector->descriptor(), POLLIN, 0};
    ::poll(&socket, 1, DELIVERY_WAIT_MS);
}

std::optional<std::vector<uint8_t>> ReflectorFixture::next(const StationSocket& station) {
    return station.receive(DELIVERY_WAIT_MS);
}

std::size_t ReflectorFixture::receiveCount(const StationSocket& station, std::size_t expected) {
    std::size_t count = 0;
    // The count is tested first, so nothing is waited for once enough have come, or at all when
    // `expected` is 0. The result may exceed `expected`, which shows a test surplus datagrams.
    while (count < expected && next(station)) {
        ++count;
    }
    return count + station.drain();
}

std::vector<std::vector<uint8_t>> ReflectorFixture::framesAt(const StationSocket& station,
                                                             std::size_t expected) {
    std::vector<std::vector<uint8_t>> frames;
    const auto keep = [&frames](std::vector<uint8_t> datagram) {
        if (datagram.size() == ysf::DATA_LENGTH) {
            frames.push_back(std::move(datagram));
        }
    };
    // Bounded, as a flood of polls could otherwise keep it reading.
    for (int datagrams = 0; frames.size() < expected && datagrams < 10000; ++datagrams) {
        auto datagram = next(station);
        if (!datagram) {
            break;
        }
        keep(std::move(*datagram));
    }
    // Takes what is already queued without waiting, so surplus frames show in the result too.
    for (int datagrams = 0; datagrams < 10000; ++datagrams) {
        auto datagram = station.tryReceive();
        if (!datagram) {
            break;
        }
        keep(std::move(*datagram));
    }
    return frames;
}

std::string ReflectorFixture::statusCount() {
    monitor.send("YSFS");
    // Passes until the reply comes, as the request may come late or behind other datagrams.
    for (int waits = 0; waits < DELIVERY_WAIT_MS; ++waits) {
        pass(0);
        if (const auto reply = monitor.receive(1)) {
            if (reply->size() != ysf::STATUS_REPLY_LENGTH) {
                // A reply of the wrong length comes back as text such as "12 bytes", so the
                // caller's comparison fails with a readable value.
                std::string wrong = std::to_string(reply->size());
                wrong += " bytes";
                return wrong;
            }
            return std::string(reply->begin() + ysf::STATUS_COUNT_OFFSET, reply->end());
        }
    }
    return "<no reply>";
}
