#include "tests/helpers/stations_fixture.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "network/protocol.h"
#include "support/log.h"

std::vector<std::string> StationsFixture::passUntilLogged(const std::string& start) {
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

void StationsFixture::TearDown() {
    logClose();
}

void StationsFixture::advance(uint32_t total, uint32_t step) {
    for (uint32_t done = 0; done < total;) {
        const uint32_t ms = std::min(step, total - done);
        pass(ms);
        done += ms;
    }
}

void StationsFixture::poll(const StationSocket& station, const std::string& callsign) {
    send(station, pollPacket(callsign));
}

void StationsFixture::linkStation(const StationSocket& station, const std::string& callsign) {
    poll(station, callsign);
    poll(station, callsign);
    station.drain();
}

void StationsFixture::linkThree(const StationSocket& alpha, const StationSocket& bravo,
                                const StationSocket& charlie, const char* alphaCallsign,
                                const char* bravoCallsign, const char* charlieCallsign) {
    linkStation(alpha, alphaCallsign);
    linkStation(bravo, bravoCallsign);
    linkStation(charlie, charlieCallsign);
    logged();
}

void StationsFixture::talkUntilCutOff(const StationSocket& talker, const StationSocket& other,
                                      const StationSocket& listener) {
    linkStation(talker, "GW1");
    linkStation(other, "GW2");
    linkStation(listener, "LISTEN");
    for (int frame = 0; frame < 25; ++frame) {
        send(talker, dataPacket("GW1", "G4ABC", "CQCQCQ"));
        pass(100);
    }
    framesAt(listener);
    ASSERT_THAT(logged(), ::testing::Contains(::testing::StartsWith("Cutting off ")));
}

void StationsFixture::unlink(const StationSocket& station) {
    send(station, bytes("YSFU"));
}

void StationsFixture::send(const StationSocket& station, const std::vector<uint8_t>& datagram) {
    station.send(datagram);
    passUntilTaken();
}

void StationsFixture::passUntilTaken() {
    const uint64_t before = datagramsTaken();
    pass(0);
    for (int waits = 0; datagramsTaken() == before && waits < DELIVERY_WAIT_MS; ++waits) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pass(0);
    }
}

void StationsFixture::passUntilEventsHanded() {
    for (int waits = 0; statusFeed().hasPending() && waits < DELIVERY_WAIT_MS; ++waits) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pass(0);
    }
}

void StationsFixture::awaitArrival() {
    pollfd socket{descriptor(), POLLIN, 0};
    ::poll(&socket, 1, DELIVERY_WAIT_MS);
}

std::optional<std::vector<uint8_t>> StationsFixture::next(const StationSocket& station) {
    return station.receive(DELIVERY_WAIT_MS);
}

std::size_t StationsFixture::receiveCount(const StationSocket& station, std::size_t expected) {
    std::size_t count = 0;
    while (count < expected && next(station)) {
        ++count;
    }
    return count + station.drain();
}

std::vector<std::vector<uint8_t>> StationsFixture::framesAt(const StationSocket& station,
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
    for (int datagrams = 0; datagrams < 10000; ++datagrams) {
        auto datagram = station.tryReceive();
        if (!datagram) {
            break;
        }
        keep(std::move(*datagram));
    }
    return frames;
}

std::string StationsFixture::statusCount() {
    monitor.send("YSFS");
    // Passes until the reply comes, as the request may come late or behind other datagrams.
    for (int waits = 0; waits < DELIVERY_WAIT_MS; ++waits) {
        pass(0);
        if (const auto reply = monitor.receive(1)) {
            if (reply->size() != ysf::STATUS_REPLY_LENGTH) {
                std::string wrong = std::to_string(reply->size());
                wrong += " bytes";
                return wrong;
            }
            return std::string(reply->begin() + ysf::STATUS_COUNT_OFFSET, reply->end());
        }
    }
    return "<no reply>";
}
