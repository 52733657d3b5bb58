#include "reflector/reflector.h"

#include <cstdio>
#include <utility>

#include "network/packets.h"
#include "network/protocol.h"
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
    loop->clock.restart();
    logWrite(LOG_MESSAGE, "Starting Tarnwell-%s", VERSION);
    loop->pollTimer.start();
    loop->listTimer.start();
    loop->logCheckTimer.start();
    return true;
}

uint32_t Reflector::timedPass() {
    const uint32_t ms = loop->clock.takeMs();
    pass(ms);
    return ms;
}

void Reflector::pass(uint32_t ms) {
    Datagram datagram;
    if (loop->network.readPacket(datagram)) {
        dispatch(datagram);
    }
    advanceTimers(ms);
}

void Reflector::dispatch(const Datagram& datagram) {
    if (datagram.hasTag(ysf::STATUS_TAG)) {
        answerStatus(datagram);
        return;
    }
    const LinkedStation* const station = table.find(datagram.address, datagram.port);
    if (datagram.hasTag(ysf::POLL_TAG)) {
        handlePoll(datagram, station);
    } else if (datagram.hasTag(ysf::UNLINK_TAG) && station != nullptr) {
        table.unlink(*station);
    } else if (datagram.hasTag(ysf::DATA_TAG) && station != nullptr) {
        handleData(datagram);
    }
}

void Reflector::handlePoll(const Datagram& datagram, const LinkedStation* found) {
    if (found == nullptr) {
        table.link(datagram.buffer().subspan(ysf::POLL_CALLSIGN_OFFSET, ysf::CALLSIGN_LENGTH),
                   datagram.address, datagram.port, loop->nowMs);
    } else {
        table.refresh(*found, loop->nowMs);
    }
    loop->network.sendPoll(datagram.address, datagram.port);
}

void Reflector::handleData(const Datagram& datagram) {
    tracker.track(datagram.buffer());
    loop->fanOut.relay(datagram.buffer(), table, datagram.address, datagram.port);
    tracker.endIfLast(datagram.buffer());
}

void Reflector::answerStatus(const Datagram& datagram) {
    const std::string reply = ysf::makeStatusReply(loop->statusName, loop->statusDescription,
                                                   static_cast<uint32_t>(table.size()));
    loop->network.sendStatusReply(reply, datagram.address, datagram.port);
}

void Reflector::advanceTimers(uint32_t ms) {
    loop->nowMs += ms;

    loop->pollTimer.advance(ms);
    if (loop->pollTimer.expired()) {
        pollAllStations();
        loop->pollTimer.start();
    }

    table.removeExpired(loop->nowMs);

    tracker.advance(ms);

    loop->listTimer.advance(ms);
    if (loop->listTimer.expired()) {
        table.logListing(loop->nowMs);
        loop->listTimer.start();
    }

    checkLogFile(ms);
}

void Reflector::pollAllStations() {
    for (const LinkedStation& station : table) {
        loop->network.sendPoll(station.address, station.port);
    }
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
