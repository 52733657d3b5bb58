#include "reflector/reflector.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/last_error.h"
#include "platform/monotonic_counter.h"
#include "platform/process_signals.h"
#include "platform/service_notify.h"
#include "platform/utc_time.h"
#include "reflector/build_version.h"
#include "reflector/rooms_file.h"
#include "relay/fan_out.h"
#include "status/history_file.h"
#include "support/log.h"

namespace {

// "3 rooms, home room 0 Home: 0 Home, 27 Italia, 92 Test", as the log says what is in force.
std::string roomsText(const RoomDirectory& rooms) {
    std::string list;
    for (const Room& room : rooms.rooms()) {
        list += (list.empty() ? "" : ", ") + std::to_string(room.dgId) + " " + room.name +
                (room.port != 0 ? " port " + std::to_string(room.port) : "");
    }
    return std::to_string(rooms.rooms().size()) + " rooms, home " + rooms.label(rooms.home()) +
           ": " + list;
}
}  // namespace

Reflector::Reflector(std::string fileName, ElapsedClock::Counter counter_)
    : config(std::move(fileName)), counter(counter_) {}

bool Reflector::run() {
    if (!startUp()) {
        return false;
    }
    platform::notifyReady();
    while (!platform::stopRequested()) {
        timedPass();
        // Passes run back to back, one datagram each, until a batch from the kernel came short
        // of full and is handed out: the socket was empty then.
        if (relay->moreMayWait()) {
            continue;
        }
        if (const uint64_t untilDue = msToNextDeadline(); untilDue != 0) {
            waitForWork(untilDue);
        }
    }
    platform::notifyStopping();
    if (clusterBridge) {
        clusterBridge->stop();
    }
    if (aprs) {
        aprs->stop();
    }
    outputs->stop();
    if (history) {
        history->stop();
        reportHistoryFailures();
    }
    relay->linksChanged({});
    logWrite(LOG_INFO, "Stopping Tarnwell");
    logClose();
    return true;
}

// Sleeps until a watched descriptor is ready or `ms` have passed. Readable sockets need nothing
// here, as the next pass serves them; only a signal wake-up and a failed descriptor are handled.
// The time is capped because wait() takes 32 bits, while a deadline may be as large as UINT64_MAX.
void Reflector::waitForWork(uint64_t ms) {
    for (const platform::WaitSet::Ready& ready :
         waitSet.wait(static_cast<uint32_t>(std::min<uint64_t>(ms, UINT32_MAX)))) {
        if (ready.descriptor == platform::signalWakeupDescriptor()) {
            platform::clearSignalWakeup();
        } else if (ready.failed) {
            relay->noteErrorsWaiting(ready.descriptor);
        }
    }
}

void Reflector::logStartUp() const {
    logWrite(LOG_INFO, "Build %s", buildVersion());
    for (const std::string& warning : configurationWarnings()) {
        logWrite(LOG_WARNING, "%s", warning.c_str());
    }
    const AccessPolicy& policy = access.policy();
    const ReflectorSettings& settings = config.settings();
    if (!settings.blockList.empty()) {
        logWrite(LOG_INFO, "Block list %s: %zu rules", settings.blockList.c_str(),
                 policy.blockRules());
    }
    if (!settings.allowList.empty()) {
        logWrite(LOG_INFO, "Allow list %s: %zu rules", settings.allowList.c_str(),
                 policy.allowRules());
    }
    if (!historyProblem.empty()) {
        logWrite(LOG_WARNING, "Starting without the last heard history: %s",
                 historyProblem.c_str());
    }
    if (!historyRestored.empty()) {
        logWrite(LOG_INFO, "%s", historyRestored.c_str());
    }
    if (linkFile) {
        logWrite(LOG_INFO, "Links %s: %zu links", linkFile->file().c_str(),
                 relay->linkDescriptors().size());
    }
    if (roomsFile) {
        logWrite(LOG_INFO, "Rooms %s: %s", roomsFile->file().c_str(),
                 roomsText(relay->roomDirectory()).c_str());
    }
    if (clusterBridge) {
        logWrite(LOG_INFO, "Cluster: room %s as node %s, subjects %s and %s",
                 settings.relay.cluster.room.c_str(), clusterBridge->node().c_str(),
                 clusterBridge->framesSubject().c_str(), clusterBridge->presenceSubject().c_str());
    }
    // Linux grants at most net.core.rmem_max of what is asked, and reports twice what it
    // granted, the other half being its own bookkeeping.
    const int reserved = relay->receiveBufferBytes();
    const int granted = reserved / 2;
    if (granted >= UdpSocket::RECEIVE_BUFFER_BYTES) {
        logWrite(LOG_INFO, "UDP receive buffer: %d bytes, as asked (%d reserved by the kernel)",
                 granted, reserved);
    } else {
        logWrite(LOG_INFO,
                 "UDP receive buffer: %d bytes of the %d asked for, as net.core.rmem_max bounds "
                 "it (%d reserved by the kernel)",
                 granted, UdpSocket::RECEIVE_BUFFER_BYTES, reserved);
    }
    if (relay->senderThreads() > 1) {
        logWrite(LOG_INFO, "Relay sender threads: %zu, sharing a frame once %zu stations hear it",
                 relay->senderThreads(), FanOut::SPREAD_FROM);
    } else {
        logWrite(LOG_INFO, "Relay sender threads: none, the main loop sends");
    }
    outputs->logWhereReached();
}

void Reflector::reloadLinks() {
    std::string error;
    linkFile->reading();
    const auto links = loadLinkFile(linkFile->file(), error);
    if (!links) {
        logWrite(LOG_WARNING, "Keeping the links in force: %s", error.c_str());
        return;
    }
    relay->linksChanged(*links);
    watchSockets();
    logWrite(LOG_INFO, "Links loaded: %zu links", links->size());
}

void Reflector::reloadRooms() {
    std::string error;
    roomsFile->reading();
    auto rooms = loadRoomsFile(roomsFile->file(), error);
    if (!rooms) {
        logWrite(LOG_WARNING, "Keeping the rooms in force: %s", error.c_str());
        return;
    }
    relay->roomsChanged(std::move(*rooms));
    watchSockets();
    logWrite(LOG_INFO, "Rooms loaded: %s", roomsText(relay->roomDirectory()).c_str());
}

void Reflector::watchSockets() {
    // Removed and added again, all of them: a closed socket's number may be a new one's.
    for (const int descriptor : watchedSockets) {
        waitSet.remove(descriptor);
    }
    watchedSockets.clear();
    for (const auto& [descriptors, whose] : {std::pair{relay->linkDescriptors(), "a link's"},
                                             {relay->roomPortDescriptors(), "a room port's"}}) {
        for (const int descriptor : descriptors) {
            if (waitSet.add(descriptor)) {
                watchedSockets.push_back(descriptor);
            } else {
                logWrite(LOG_ERROR, "Cannot wait on %s socket, err: %lu", whose,
                         platform::lastErrorCode());
            }
        }
    }
}

// Puts a finished reading in force, or holds it back when it would remove more than half of the
// linked stations. Held lists pass two waits: the first lasts until the files have stood still for
// STILL_MS, the second is SECOND_LOOK_MS long, and upkeep() asks for a new reading at the end of
// each. Lists with another content that would also remove too many start this again from the
// beginning.
void Reflector::applyReading(const AccessControl::Reading& reading) {
    if (!reading.policy) {
        logWrite(LOG_WARNING, "Keeping the access lists in force: %s", reading.error.c_str());
        return;
    }
    const std::size_t linked = relay->linkedStations();
    // With 10 stations linked, 6 refused hold the lists back (12 > 10) and 5 do not (10 > 10 is
    // false). With none linked, 0 > 0 is false and the lists are taken at once.
    const std::size_t refused = relay->stationsRefusedBy(*reading.policy);
    const bool agrees =
        awaitingSecondLook && awaitingSecondLook->contentHash() == reading.policy->contentHash();
    // A writer that stalls mid-write leaves a half list that stands still for a while: one that
    // would remove most stations waits until the files have stood still for STILL_MS and a
    // reading SECOND_LOOK_MS after that agrees.
    if (refused * 2 > linked && !(agrees && secondLookAfterStillness && !msToSecondLook)) {
        if (agrees && msToSecondLook) {
            // The same lists, read before the wait is over: the wait goes on.
            return;
        }
        // Reached by new lists and by the reading that ends the first wait. Only new lists are
        // announced, so the same warning is not logged twice for one content.
        const uint64_t stillMs = access.msStandingStill();
        if (!agrees) {
            logWrite(LOG_WARNING,
                     "The new access lists would remove %zu of %zu linked stations: keeping the "
                     "lists in force until they have stood still for %llu s and a reading %llu "
                     "s later agrees",
                     refused, linked, static_cast<unsigned long long>(STILL_MS / 1000),
                     static_cast<unsigned long long>(SECOND_LOOK_MS / 1000));
        }
        awaitingSecondLook = reading.policy;
        secondLookAfterStillness = stillMs >= STILL_MS;
        // The subtraction cannot wrap: it is used only when stillMs is below STILL_MS.
        msToSecondLook = secondLookAfterStillness ? SECOND_LOOK_MS : STILL_MS - stillMs;
        return;
    }
    // Also drops lists held back earlier, together with their countdown, once others have been
    // accepted.
    awaitingSecondLook.reset();
    msToSecondLook.reset();
    // The relay is handed the same policy object below, so both judge by the same rules.
    access.adopt(reading.policy);
    logWrite(LOG_INFO, "Access lists loaded: %zu block rules, %zu allow rules",
             reading.policy->blockRules(), reading.policy->allowRules());
    relay->policyChanged(reading.policy);
}

// The shortest of all waits decides how long the loop may sleep. A file or a second look that does
// not exist counts as UINT64_MAX and so never shortens it: with 3000 ms to the upkeep and 400 ms
// to the next look at the lists, the result is 400.
uint64_t Reflector::msToNextDeadline() const {
    return std::min({relay->msToNextDeadline(), uint64_t{upkeepTimer.msToNext()},
                     linkFile ? linkFile->msToNextLook() : UINT64_MAX,
                     roomsFile ? roomsFile->msToNextLook() : UINT64_MAX,
                     uint64_t{watchdogPingTimer.msToNext()}, uint64_t{access.msToNextLook()},
                     msToSecondLook.value_or(UINT64_MAX)});
}

uint32_t Reflector::timedPass() {
    // Taken once per pass and shared, so that all timers of a pass advance by the same amount.
    const uint32_t ms = clock->takeMs();
    pass(ms);
    return ms;
}

void Reflector::pass(uint32_t ms) {
    relay->pass(ms);
    upkeep(ms);
}

void Reflector::reportHistoryFailures() {
    const uint64_t failures = history->writeFailures();
    // Compares totals, so a failure is reported once and not again on every pass that follows;
    // several since the last call give one message.
    if (failures != historyFailuresReported) {
        historyFailuresReported = failures;
        logWriteLimited(LOG_WARNING, "Cannot write the history file %s", history->file().c_str());
    }
}

void Reflector::upkeep(uint32_t ms) {
    logAdvance(ms);
    if (history) {
        reportHistoryFailures();
    }
    const bool hangup = platform::takeHangup();
    if (hangup) {
        logReopen();
        // A storm of signals is one line and its repeats.
        logWriteLimited(LOG_INFO, "Reopened the log file on SIGHUP");
        access.readNow();
    }
    if (linkFile && (linkFile->changed(ms) || hangup)) {
        reloadLinks();
    }
    if (roomsFile && (roomsFile->changed(ms) || hangup)) {
        reloadRooms();
    }
    access.watch(ms);
    if (const auto reading = access.takeReading()) {
        applyReading(*reading);
    }
    if (msToSecondLook) {
        *msToSecondLook -= std::min<uint64_t>(*msToSecondLook, ms);
        if (*msToSecondLook == 0) {
            msToSecondLook.reset();
            access.readNow();
        }
    }
    if (watchdogPingTimer.due(ms)) {
        // From the pass itself, so a loop that stalls stops the pings and is restarted.
        platform::notifyWatchdog();
    }
    if (upkeepTimer.due(ms)) {
        logCheckFile();
        relay->wallClockIs(platform::utcNowMs());
    }
}
