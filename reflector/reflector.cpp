#include "reflector/reflector.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "network/packets.h"
#include "network/protocol.h"
#include "platform/monotonic_counter.h"
#include "platform/process_signals.h"
#include "platform/service_notify.h"
#include "platform/wait_set.h"
#include "policy/access_list.h"
#include "reflector/version.h"
#include "support/log.h"

Reflector::Reflector(std::string fileName, ElapsedClock::Counter counter_)
    : config(std::move(fileName)), counter(counter_) {}

bool Reflector::run() {
    if (!startUp()) {
        return false;
    }
    platform::notifyReady();
    platform::WaitSet waitSet;
    waitSet.add(loop->network.descriptor());
    if (platform::signalWakeupDescriptor() >= 0) {
        waitSet.add(platform::signalWakeupDescriptor());
    }
    while (!platform::stopRequested()) {
        timedPass();
        // Datagrams already taken from the kernel are handed out one a pass, back to back.
        if (loop->network.hasTaken()) {
            continue;
        }
        const uint64_t untilDue = msToNextDeadline();
        if (untilDue == 0) {
            continue;
        }
        for (const platform::WaitSet::Ready& ready :
             waitSet.wait(static_cast<uint32_t>(std::min<uint64_t>(untilDue, UINT32_MAX)))) {
            if (ready.descriptor == platform::signalWakeupDescriptor()) {
                platform::clearSignalWakeup();
            } else if (ready.failed) {
                loop->network.noteErrorsWaiting();
            }
        }
    }
    platform::notifyStopping();
    if (statusServer) {
        statusServer->stop();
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
        std::fprintf(stderr, "Tarnwell: the log file is %s\n", logFileName().c_str());
        return false;
    }
    std::string error;
    if (!access.load(config.blockList(), config.allowList(), error)) {
        logWrite(LOG_ERROR, "Cannot load the access lists: %s", error.c_str());
        std::fprintf(stderr, "Tarnwell: cannot load the access lists: %s\n", error.c_str());
        logClose();
        return false;
    }

    const std::string name = ysf::fixedWidth(config.name(), ysf::NAME_LENGTH);
    StatusPublisher::Identity identity{
        name, ysf::fixedWidth(config.description(), ysf::DESCRIPTION_LENGTH),
        ysf::reflectorIdentifier(name), VERSION};
    const int64_t startedUtcMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
    loop.emplace(
        config,
        counter == nullptr ? ElapsedClock() : ElapsedClock(counter, platform::monotonicFrequency()),
        config.statusPort() != 0 ? &feed : nullptr, std::move(identity), startedUtcMs);
    if (!loop->network.open() || !startStatusServer()) {
        logClose();
        loop.reset();
        return false;
    }
    loop->clock.restart();
    logWrite(LOG_MESSAGE, "Starting Tarnwell-%s", VERSION);
    for (const std::string& warning : config.warnings()) {
        logWrite(LOG_WARNING, "%s", warning.c_str());
    }
    logAccessLists();
    logWrite(LOG_INFO, "UDP receive buffer: %d bytes (asked for %d; net.core.rmem_max bounds it)",
             loop->network.receiveBufferBytes(), UdpSocket::RECEIVE_BUFFER_BYTES);
    if (loop->fanOut.senderThreads() > 1) {
        logWrite(LOG_INFO, "Relay sender threads: %zu, sharing a frame once %zu stations hear it",
                 loop->fanOut.senderThreads(), FanOut::SPREAD_FROM);
    } else {
        logWrite(LOG_INFO, "Relay sender threads: none, the main loop sends");
    }
    if (statusServer) {
        logWrite(LOG_INFO, "Status server listening on http://%s:%u/",
                 config.statusAddress().c_str(), config.statusPort());
    }
    loop->pollTimer.start();
    loop->listTimer.start();
    loop->upkeepTimer.start();
    if (platform::watchdogWanted()) {
        loop->watchdogPingTimer.start();
    }
    return true;
}

void Reflector::logAccessLists() const {
    const AccessPolicy& policy = access.policy();
    if (!config.blockList().empty()) {
        logWrite(LOG_INFO, "Block list %s: %zu rules", config.blockList().c_str(),
                 policy.blockRules());
    }
    if (!config.allowList().empty()) {
        logWrite(LOG_INFO, "Allow list %s: %zu rules", config.allowList().c_str(),
                 policy.allowRules());
    }
}

bool Reflector::startStatusServer() {
    if (config.statusPort() == 0) {
        return true;
    }
    const auto port = static_cast<uint16_t>(config.statusPort());
    loop->publisher.publishIfDue(table, tracker, 0, 0, 0);
    statusServer =
        std::make_unique<StatusServer>(feed, config.statusAddress(), port, config.showAddresses());
    if (!statusServer->start()) {
        logWrite(LOG_ERROR, "Cannot bind the status server to %s:%u",
                 config.statusAddress().c_str(), port);
        statusServer.reset();
        return false;
    }
    return true;
}

uint64_t Reflector::msToNextDeadline() const {
    uint64_t soonest = UINT64_MAX;
    const auto consider = [&soonest](uint64_t ms) { soonest = std::min(soonest, ms); };
    for (const TickTimer* timer :
         {&loop->pollTimer, &loop->listTimer, &loop->upkeepTimer, &loop->watchdogPingTimer}) {
        consider(timer->ticksToExpiry());
    }
    consider(tracker.msToWatchdog());
    consider(table.msToNextExpiry(loop->nowMs).value_or(UINT64_MAX));
    consider(loop->publisher.msToNextPublish(loop->nowMs).value_or(UINT64_MAX));
    return soonest;
}

uint32_t Reflector::timedPass() {
    const uint32_t ms = loop->clock.takeMs();
    pass(ms);
    return ms;
}

void Reflector::pass(uint32_t ms) {
    Datagram datagram;
    if (loop->network.readPacket(datagram)) {
        const uint64_t warningsBefore = loop->rateLimits.warnings();
        if (loop->rateLimits.admitDatagram(datagram.sender, loop->nowMs)) {
            dispatch(datagram);
        } else {
            rateLimited(datagram, warningsBefore, "datagrams");
        }
    }
    dropUnreachableStations();
    advanceTimers(ms);
}

void Reflector::dispatch(const Datagram& datagram) {
    if (datagram.hasTag(ysf::STATUS_TAG)) {
        ++counters().statusRequests;
        const uint64_t warningsBefore = loop->rateLimits.warnings();
        if (loop->rateLimits.admitStatusRequest(datagram.sender, loop->nowMs)) {
            answerStatus(datagram);
        } else {
            rateLimited(datagram, warningsBefore, "status requests");
        }
        return;
    }
    const LinkedStation* const station = table.find(datagram.sender);
    if (datagram.hasTag(ysf::POLL_TAG)) {
        ++counters().pollsReceived;
        handlePoll(datagram, station);
    } else if (datagram.hasTag(ysf::UNLINK_TAG)) {
        ++counters().unlinksReceived;
        if (station != nullptr) {
            loop->publisher.unlinked(*station, loop->nowMs);
            table.unlink(*station);
        }
    } else if (datagram.hasTag(ysf::DATA_TAG)) {
        ++counters().dataReceived;
        if (station != nullptr) {
            handleData(datagram, *station);
        }
    } else {
        ++counters().otherReceived;
    }
}

void Reflector::handlePoll(const Datagram& datagram, const LinkedStation* found) {
    if (found != nullptr) {
        table.refresh(*found, loop->nowMs);
        loop->fanOut.polled(*found);
    } else if (mayLink(datagram)) {
        const LinkedStation& station =
            table.link(datagram.buffer().subspan(ysf::POLL_CALLSIGN_OFFSET, ysf::CALLSIGN_LENGTH),
                       datagram.sender, loop->nowMs);
        loop->publisher.linked(station, loop->nowMs);
    } else {
        return;
    }
    ++counters().pollsSent;
    loop->network.sendPoll(datagram.sender);
}

bool Reflector::mayLink(const Datagram& datagram) {
    const char* const callsign =
        reinterpret_cast<const char*>(datagram.bytes.data() + ysf::POLL_CALLSIGN_OFFSET);
    if (const auto refusal = access.policy().refusePoll(datagram.sender, callsign)) {
        refuse(datagram, callsign, *refusal);
        return false;
    }
    if (config.maxStations() != 0 && table.size() >= config.maxStations()) {
        refuse(datagram, callsign, "", "the table is full (MaxStations)");
        return false;
    }
    if (config.maxStationsPerAddress() != 0 &&
        table.countAt(datagram.sender) >= config.maxStationsPerAddress()) {
        refuse(datagram, callsign, "", "too many stations at this address (MaxStationsPerAddress)");
        return false;
    }
    return true;
}

void Reflector::handleData(const Datagram& datagram, const LinkedStation& station) {
    const auto packet = datagram.buffer();
    const char* const source = reinterpret_cast<const char*>(packet.data() + ysf::SOURCE_OFFSET);
    if (const auto refusal = access.policy().refuseData(source)) {
        refuse(datagram, source, *refusal);
        return;
    }
    const bool last = (packet[ysf::CONTROL_OFFSET] & ysf::END_OF_TRANSMISSION_BIT) != 0;
    const uint64_t cutsBefore = loop->talkGuard.cuts();
    if (!loop->talkGuard.admit(station, source, last, loop->nowMs)) {
        if (loop->talkGuard.cuts() != cutsBefore) {
            ++counters().talkTimeouts;
            loop->publisher.talkTimedOut(station, source, loop->nowMs);
        }
        return;
    }
    if (config.singleTalker() && tracker.heldByOther(datagram.sender)) {
        holdBack(station, source, last);
        return;
    }
    switch (tracker.track(packet, datagram.sender, loop->nowMs)) {
        case TransmissionTracker::Change::Started:
            loop->publisher.transmissionStarted(tracker, loop->nowMs);
            break;
        case TransmissionTracker::Change::FilledIn:
            loop->publisher.transmissionFilledIn(tracker, loop->nowMs);
            break;
        case TransmissionTracker::Change::None:
            break;
    }
    const auto fanOutStart = std::chrono::steady_clock::now();
    loop->fanOut.relay(packet, table, datagram.sender);
    loop->publisher.fanOutTook(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - fanOutStart).count());
    ++counters().framesRelayed;
    if (tracker.endIfLast(packet)) {
        loop->publisher.transmissionEnded(tracker, "end", loop->nowMs);
    }
}

void Reflector::answerStatus(const Datagram& datagram) {
    const std::string reply = ysf::makeStatusReply(loop->statusName, loop->statusDescription,
                                                   static_cast<uint32_t>(table.size()));
    loop->network.sendStatusReply(reply, datagram.sender);
}

void Reflector::refuse(const Datagram& datagram, const char* callsignField,
                       const AccessPolicy::Refusal& refusal) {
    refuse(datagram, callsignField, refusal.rule != nullptr ? refusal.rule->text : "",
           AccessPolicy::describe(refusal));
}

void Reflector::refuse(const Datagram& datagram, const char* callsignField,
                       const std::string& rule, const std::string& why) {
    ++counters().refused;
    if (loop->refusalLog.shouldLog(datagram.sender, loop->nowMs)) {
        logWrite(LOG_WARNING, "Refusing %s (%s): %s", ysf::printableCallsign(callsignField).c_str(),
                 datagram.sender.text().c_str(), why.c_str());
        loop->publisher.refused(callsignField, datagram.sender, rule, why, loop->nowMs);
    }
}

void Reflector::rateLimited(const Datagram& datagram, uint64_t warningsBefore, const char* what) {
    ++counters().rateLimited;
    if (loop->rateLimits.warnings() != warningsBefore) {
        loop->publisher.rateLimited(datagram.sender, what, loop->nowMs);
    }
}

void Reflector::holdBack(const LinkedStation& station, const char* sourceField, bool last) {
    ++counters().framesHeldBack;
    if (station.heldBack.startsAnother(loop->nowMs)) {
        const std::string talker = trimmedCallsign(tracker.source().c_str());
        logWriteLimited(LOG_WARNING, "Holding back %s (%s) while %s talks",
                        ysf::printableCallsign(station.callsign.data()).c_str(),
                        station.endpoint.text().c_str(), talker.c_str());
        loop->publisher.heldBack(station, sourceField, talker, loop->nowMs);
    }
    station.heldBack.frame(loop->nowMs, last);
}

void Reflector::advanceTimers(uint32_t ms) {
    loop->nowMs += ms;

    loop->pollTimer.advance(ms);
    if (loop->pollTimer.expired()) {
        pollAllStations();
        loop->pollTimer.start();
    }

    if (const auto removed = table.removeExpired(loop->nowMs)) {
        loop->publisher.expired(*removed, loop->nowMs);
    }

    if (tracker.advance(ms)) {
        ++counters().watchdogExpiries;
        loop->publisher.transmissionEnded(tracker, "watchdog", loop->nowMs);
    }

    loop->listTimer.advance(ms);
    if (loop->listTimer.expired()) {
        table.logListing(loop->nowMs);
        loop->listTimer.start();
    }

    upkeep(ms);
    loop->fanOut.reportFailures();
    loop->publisher.publishIfDue(table, tracker, loop->network.sent(), loop->network.sendErrors(),
                                 loop->nowMs);
}

void Reflector::pollAllStations() {
    counters().pollsSent += loop->fanOut.pollAll(table);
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
    loop->watchdogPingTimer.advance(ms);
    if (loop->watchdogPingTimer.expired()) {
        // From the pass itself, so a loop that stalls stops the pings and is restarted.
        platform::notifyWatchdog();
        loop->watchdogPingTimer.start();
    }
    loop->upkeepTimer.advance(ms);
    if (loop->upkeepTimer.expired()) {
        logCheckFile();
        if (access.reloadIfChanged()) {
            dropRefusedStations();
        }
        loop->rateLimits.prune(loop->nowMs);
        loop->refusalLog.prune(loop->nowMs);
        loop->talkGuard.prune(loop->nowMs);
        loop->upkeepTimer.start();
    }
}

void Reflector::dropUnreachableStations() {
    while (const auto destination = loop->network.takeUnreachable()) {
        const LinkedStation* const station = table.find(*destination);
        if (station != nullptr && table.noteUnreachable(*station, loop->nowMs)) {
            ++counters().unreachable;
            loop->publisher.unreachable(*station, loop->nowMs);
            table.removeUnreachable(*station);
        }
    }
}

void Reflector::dropRefusedStations() {
    std::vector<const LinkedStation*> refused;
    for (const LinkedStation& station : table) {
        if (access.policy().refusePoll(station.endpoint, station.callsign.data())) {
            refused.push_back(&station);
        }
    }
    for (const LinkedStation* station : refused) {
        loop->publisher.unlinked(*station, loop->nowMs);
        table.removeBlocked(*station);
    }
}
