#include "reflector/reflector.h"

#include <cstdio>
#include <utility>

#include "network/packets.h"
#include "platform/monotonic_counter.h"
#include "platform/process_signals.h"
#include "reflector/version.h"
#include "support/log.h"

namespace {
// A pass shorter than this is followed by waiting up to this long for the next datagram, so an
// idle loop does not spin, yet a datagram that arrives meanwhile is taken at once.
constexpr uint32_t PACING_MS = 5;
}  // namespace

Reflector::Reflector(std::string fileName, ElapsedClock::Counter counter_)
    : config(std::move(fileName)), counter(counter_) {}

bool Reflector::run() {
    if (!startUp()) {
        return false;
    }
    while (!platform::stopRequested()) {
        if (timedPass() < PACING_MS) {
            loop->network.waitForPacket(PACING_MS);
        }
    }
    logWrite(LOG_INFO, "Stopping Tarnwell");
    logClose();
    return true;
}

bool Reflector::startUp() {
    if (!config.load()) {
        std::fputs("Tarnwell: cannot read the .ini file\n", stderr);
        return false;
    }
    if (!logInit(config.filePath(), config.fileRoot(), config.fileLevel(), config.displayLevel())) {
        std::fputs("Tarnwell: unable to open the log file\n", stderr);
        return false;
    }

    loop.emplace(config, counter == nullptr
                             ? ElapsedClock()
                             : ElapsedClock(counter, platform::monotonicFrequency()));
    if (!loop->network.open()) {
        logClose();
        loop.reset();
        return false;
    }
    loop->network.setLinkCount(0);
    loop->clock.restart();
    logWrite(LOG_MESSAGE, "Starting Tarnwell-%s", VERSION);
    loop->pollTimer.start();
    loop->listTimer.start();
    loop->logCheckTimer.start();
    return true;
}

void Reflector::pass(uint32_t ms) {
    receiveAndDispatch();
    advanceTimers(ms);
}

uint32_t Reflector::timedPass() {
    const uint32_t ms = loop->clock.takeMs();
    pass(ms);
    return ms;
}

void Reflector::receiveAndDispatch() {
    uint8_t* const packet = loop->receiveBuffer.data();
    const std::size_t length =
        loop->network.readPacket(packet, loop->senderAddress, loop->senderPort);
    if (length == 0) {
        return;
    }
    LinkedStation* const station = findStation(loop->senderAddress, loop->senderPort);
    if (ysf::hasTag(packet, ysf::POLL_TAG)) {
        handlePoll(packet, loop->senderAddress, loop->senderPort, station);
    } else if (ysf::hasTag(packet, ysf::UNLINK_TAG)) {
        if (station != nullptr) {
            handleUnlink(*station);
        }
    } else if (ysf::hasTag(packet, ysf::DATA_TAG)) {
        if (station != nullptr) {
            handleData(packet, loop->senderAddress, loop->senderPort);
        }
    }
}

void Reflector::advanceTimers(uint32_t ms) {
    loop->pollTimer.advance(ms);
    if (loop->pollTimer.expired()) {
        pollAllStations();
        loop->pollTimer.start();
    }

    advanceStationTimers(ms);
    removeExpiredStation();

    loop->watchdog.advance(ms);
    if (loop->watchdog.expired()) {
        logWrite(LOG_MESSAGE, "Network watchdog has expired");
        loop->watchdog.stop();
    }

    loop->listTimer.advance(ms);
    if (loop->listTimer.expired()) {
        logStationList();
        loop->listTimer.start();
    }

    checkLogFile(ms);
}

void Reflector::checkLogFile(uint32_t ms) {
    logAdvance(ms);
    if (platform::takeHangup()) {
        logReopen();
        logWrite(LOG_INFO, "Reopened the log file on SIGHUP");
    }
    loop->logCheckTimer.advance(ms);
    if (loop->logCheckTimer.expired()) {
        logCheckFile();
        loop->logCheckTimer.start();
    }
}
