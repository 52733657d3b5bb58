#include "reflector/reflector.h"

#include <cstdio>
#include <utility>

#include "network/packets.h"
#include "network/protocol.h"
#include "platform/ipv4_text.h"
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
    std::string error;
    if (!access.load(config.blockList(), config.allowList(), error)) {
        logWrite(LOG_ERROR, "Cannot load the access lists: %s", error.c_str());
        std::fprintf(stderr, "Tarnwell: cannot load the access lists: %s\n", error.c_str());
        logClose();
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
    loop->upkeepTimer.start();
    return true;
}

uint32_t Reflector::timedPass() {
    const uint32_t ms = loop->clock.takeMs();
    pass(ms);
    return ms;
}

void Reflector::pass(uint32_t ms) {
    Datagram datagram;
    if (loop->network.readPacket(datagram) &&
        loop->rateLimits.admitDatagram(datagram.address, datagram.port, loop->nowMs)) {
        dispatch(datagram);
    }
    advanceTimers(ms);
}

void Reflector::dispatch(const Datagram& datagram) {
    if (datagram.hasTag(ysf::STATUS_TAG)) {
        if (loop->rateLimits.admitStatusRequest(datagram.address, datagram.port, loop->nowMs)) {
            answerStatus(datagram);
        }
        return;
    }
    const LinkedStation* const station = table.find(datagram.address, datagram.port);
    if (datagram.hasTag(ysf::POLL_TAG)) {
        handlePoll(datagram, station);
    } else if (datagram.hasTag(ysf::UNLINK_TAG) && station != nullptr) {
        table.unlink(*station);
    } else if (datagram.hasTag(ysf::DATA_TAG) && station != nullptr) {
        handleData(datagram, *station);
    }
}

void Reflector::handlePoll(const Datagram& datagram, const LinkedStation* found) {
    if (found != nullptr) {
        table.refresh(*found, loop->nowMs);
    } else if (mayLink(datagram)) {
        table.link(datagram.buffer().subspan(ysf::POLL_CALLSIGN_OFFSET, ysf::CALLSIGN_LENGTH),
                   datagram.address, datagram.port, loop->nowMs);
    } else {
        return;
    }
    loop->network.sendPoll(datagram.address, datagram.port);
}

bool Reflector::mayLink(const Datagram& datagram) {
    const char* const callsign =
        reinterpret_cast<const char*>(datagram.bytes.data() + ysf::POLL_CALLSIGN_OFFSET);
    if (const auto refusal = access.policy().refusePoll(datagram.address, callsign)) {
        refuse(datagram, callsign, AccessPolicy::describe(*refusal).c_str());
        return false;
    }
    if (config.maxStations() != 0 && table.size() >= config.maxStations()) {
        refuse(datagram, callsign, "the table is full (MaxStations)");
        return false;
    }
    if (config.maxStationsPerAddress() != 0 &&
        table.countAt(datagram.address) >= config.maxStationsPerAddress()) {
        refuse(datagram, callsign, "too many stations at this address (MaxStationsPerAddress)");
        return false;
    }
    return true;
}

void Reflector::handleData(const Datagram& datagram, const LinkedStation& station) {
    const auto packet = datagram.buffer();
    const char* const source = reinterpret_cast<const char*>(packet.data() + ysf::SOURCE_OFFSET);
    if (const auto refusal = access.policy().refuseData(source)) {
        refuse(datagram, source, AccessPolicy::describe(*refusal).c_str());
        return;
    }
    const bool last = (packet[ysf::CONTROL_OFFSET] & ysf::END_OF_TRANSMISSION_BIT) != 0;
    if (!loop->talkGuard.admit(station, last, loop->nowMs)) {
        return;
    }
    if (config.singleTalker() && tracker.heldByOther(datagram.address, datagram.port)) {
        ++loop->framesHeldBack;
        return;
    }
    tracker.track(packet, datagram.address, datagram.port);
    loop->fanOut.relay(packet, table, datagram.address, datagram.port);
    tracker.endIfLast(packet);
}

void Reflector::answerStatus(const Datagram& datagram) {
    const std::string reply = ysf::makeStatusReply(loop->statusName, loop->statusDescription,
                                                   static_cast<uint32_t>(table.size()));
    loop->network.sendStatusReply(reply, datagram.address, datagram.port);
}

void Reflector::refuse(const Datagram& datagram, const char* callsignField, const char* why) {
    ++loop->refusals;
    if (loop->refusalLog.shouldLog(datagram.address, datagram.port, loop->nowMs)) {
        logWrite(LOG_WARNING, "Refusing %s (%s:%u): %s",
                 ysf::printableCallsign(callsignField).c_str(),
                 platform::ipv4ToText(datagram.address).c_str(), datagram.port, why);
    }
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

    upkeep(ms);
}

void Reflector::pollAllStations() {
    for (const LinkedStation& station : table) {
        if (loop->fanOut.hears(station)) {
            loop->network.sendPoll(station.address, station.port);
        }
    }
}

void Reflector::upkeep(uint32_t ms) {
    logAdvance(ms);
    if (platform::takeHangup()) {
        logReopen();
        logWrite(LOG_INFO, "Reopened the log file on SIGHUP");
        if (access.reload()) {
            dropRefusedStations();
        }
    }
    loop->upkeepTimer.advance(ms);
    if (loop->upkeepTimer.expired()) {
        logCheckFile();
        if (access.reloadIfChanged()) {
            dropRefusedStations();
        }
        loop->rateLimits.prune(loop->nowMs);
        loop->refusalLog.prune(loop->nowMs);
        loop->upkeepTimer.start();
    }
}

void Reflector::dropRefusedStations() {
    std::vector<const LinkedStation*> refused;
    for (const LinkedStation& station : table) {
        if (access.policy().refusePoll(station.address, station.callsign.data())) {
            refused.push_back(&station);
        }
    }
    for (const LinkedStation* station : refused) {
        table.removeBlocked(*station);
    }
}
