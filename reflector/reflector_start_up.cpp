#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "network/packets.h"
#include "network/protocol.h"
#include "platform/host_name.h"
#include "platform/last_error.h"
#include "platform/monotonic_counter.h"
#include "platform/process_signals.h"
#include "platform/service_notify.h"
#include "platform/utc_time.h"
#include "reflector/build_version.h"
#include "reflector/reflector.h"
#include "reflector/rooms_file.h"
#include "reflector/version.h"
#include "status/callsign_links.h"
#include "status/history_file.h"
#include "support/log.h"

// The reflector's start, in its steps, each of which may end it with one clean-up path; and the
// reading and checking of its inputs that start-up and --check share.

bool Reflector::startUp() {
    if (!openLog()) {
        return false;
    }
    Inputs inputs;
    if (!configurationIsUsable() || !inputsAreUsable(inputs)) {
        return abandonStartUp();
    }
    buildRelay(inputs.cluster);
    if (inputs.rooms) {
        relay->roomsChanged(std::move(*inputs.rooms));
    }
    buildOutputs();
    if (!openSockets(inputs.links)) {
        std::fprintf(stderr, "Tarnwell: %s\n", logLastError().c_str());
        return abandonStartUp();
    }
    startThreads(std::move(inputs.cluster));
    startClock();
    return true;
}

bool Reflector::openLog() {
    if (!config.load()) {
        std::fputs("Tarnwell: cannot read the .ini file\n", stderr);
        return false;
    }
    const LogSettings& log = config.settings().log;
    if (!logInit(log.filePath, log.fileRoot, log.fileLevel, log.displayLevel)) {
        std::fputs("Tarnwell: unable to open the log file\n", stderr);
        std::fprintf(stderr, "Tarnwell: the log file is %s\n", logFileName().c_str());
        return false;
    }
    return true;
}

bool Reflector::configurationIsUsable() const {
    for (const std::string& error : config.errors()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        logWrite(LOG_ERROR, "%s", error.c_str());
    }
    return config.errors().empty();
}

bool Reflector::inputsAreUsable(Inputs& inputs) {
    inputs = readInputs();
    if (inputs.problems.empty()) {
        return true;
    }
    const std::string& problem = inputs.problems.front();
    logWrite(LOG_ERROR, "%s", problem.c_str());
    std::fprintf(stderr, "Tarnwell: %c%s\n",
                 std::tolower(static_cast<unsigned char>(problem.front())), problem.c_str() + 1);
    return false;
}

void Reflector::buildRelay(const std::optional<ClusterSettings>& cluster) {
    const ReflectorSettings& settings = config.settings();
    RelaySettings relaySettings = settings.relay;
    if (cluster) {
        clusterQueues = std::make_unique<ClusterQueues>(platform::wakeSignalWaiter);
        relaySettings.cluster = *cluster;
    }
    StatusPublisher::Identity identity =
        StatusPublisher::Identity::named(settings.name, settings.description);
    identity.version = VERSION;
    identity.build = buildVersion();
    identity.callsignLinks =
        isCallsignLinkPattern(settings.callsignLinks) ? settings.callsignLinks : "";
    if (!settings.relay.aprs.server.empty()) {
        const AprsSettings& positions = settings.relay.aprs;
        aprs = std::make_unique<AprsClient>(positions.server, positions.callsign,
                                            positions.passcode, VERSION);
    }
    relay = std::make_unique<Relay>(
        relaySettings, access.shared(), settings.status.port != 0 ? &feed : nullptr,
        std::move(identity), platform::utcNowMs(), clusterQueues.get(), aprs.get());
}

void Reflector::buildOutputs() {
    const ReflectorSettings& settings = config.settings();
    StatusOutputs::Settings outputSettings = settings.status;
    // The page and the API hide the addresses as the relay's snapshots do.
    outputSettings.server.showAddresses = settings.relay.publisher.showAddresses;
    outputSettings.server.ipv6PrefixLength = settings.relay.ipv6PrefixLength;
    outputs = std::make_unique<StatusOutputs>(feed, outputSettings);
    if (settings.status.port != 0 && settings.relay.publisher.lastHeard != 0 &&
        !settings.log.filePath.empty()) {
        const std::string historyPath =
            settings.log.filePath + "/" + settings.log.fileRoot + "-history.json";
        if (const auto kept = HistoryFile::read(historyPath, historyProblem)) {
            restoreHistory(*kept, historyPath);
        }
        history = std::make_unique<HistoryFile>(feed, historyPath);
    }
}

void Reflector::restoreHistory(const History& kept, const std::string& path) {
    // A gateway gets its place back when it links again within ReturnAfter of the stop, as it
    // would have stayed there had the reflector not stopped.
    const int64_t returnAfterMs = int64_t{config.settings().relay.returnAfterSeconds} * 1000;
    const int64_t stoppedForMs = platform::utcNowMs() - kept.savedMs;
    const char* notPlaced = "";
    if (returnAfterMs == 0) {
        notPlaced = ": ReturnAfter is 0";
    } else if (kept.savedMs != 0 && stoppedForMs >= returnAfterMs) {
        notPlaced = ": stopped for longer than ReturnAfter";
    }
    const uint64_t placesForMs = *notPlaced != '\0' || kept.savedMs == 0 || stoppedForMs < 0
                                     ? 0
                                     : static_cast<uint64_t>(returnAfterMs - stoppedForMs);
    const Relay::Restored restored =
        relay->restore(kept.lastHeard, kept.keptOut, kept.places, placesForMs);
    if (restored.status.heard == 0 && restored.status.keptOut == 0 && restored.places == 0) {
        return;
    }
    char text[300];
    std::snprintf(text, sizeof text, "Restored from %s: %zu transmissions, %zu kept out",
                  path.c_str(), restored.status.heard, restored.status.keptOut);
    historyRestored = text;
    if (restored.places != 0) {
        std::snprintf(text, sizeof text,
                      ", the rooms of %zu gateways for those that link again within %llu s",
                      restored.places, static_cast<unsigned long long>(placesForMs / 1000));
        historyRestored += text;
    } else if (!kept.places.empty()) {
        historyRestored += std::string(", not the rooms of its gateways") + notPlaced;
    }
}

bool Reflector::openSockets(const std::vector<LinkEntry>& links) {
    if (!relay->open() || !outputs->start()) {
        return false;
    }
    if (!waitSet.add(relay->descriptor()) || (platform::signalWakeupDescriptor() >= 0 &&
                                              !waitSet.add(platform::signalWakeupDescriptor()))) {
        logWrite(LOG_ERROR, "Cannot wait on the UDP socket, err: %lu", platform::lastErrorCode());
        return false;
    }
    if (!relay->linksChanged(links)) {
        return false;
    }
    watchSockets();
    return true;
}

void Reflector::startThreads(std::optional<ClusterSettings> cluster) {
    if (history) {
        history->start();
    }
    if (cluster) {
        clusterBridge = std::make_unique<ClusterBridge>(std::move(*cluster), *clusterQueues);
        clusterBridge->start();
    }
    if (aprs) {
        aprs->start();
    }
    if (!platform::watchdogWanted()) {
        watchdogPingTimer.stop();
    }
}

void Reflector::startClock() {
    clock =
        counter == nullptr ? ElapsedClock() : ElapsedClock(counter, platform::monotonicFrequency());
    // The loop's time starts now, after the sockets and the outputs were opened.
    relay->wallClockIs(platform::utcNowMs());
    logWrite(LOG_MESSAGE, "Starting Tarnwell-%s", VERSION);
    logStartUp();
}

bool Reflector::abandonStartUp() {
    logClose();
    history.reset();
    outputs.reset();
    relay.reset();
    clusterQueues.reset();
    return false;
}

Reflector::Inputs Reflector::readInputs() {
    Inputs inputs;
    std::string error;
    const ReflectorSettings& settings = config.settings();
    if (!access.load(settings.blockList, settings.allowList, error)) {
        inputs.problems.push_back("Cannot load the access lists: " + error);
    }
    if (!settings.linksFile.empty()) {
        linkFile.emplace(settings.linksFile);
        linkFile->reading();
        if (auto read = loadLinkFile(settings.linksFile, error)) {
            inputs.links = std::move(*read);
        } else {
            inputs.problems.push_back("Cannot load the links: " + error);
        }
    }
    if (!settings.roomsFile.empty()) {
        roomsFile.emplace(settings.roomsFile);
        roomsFile->reading();
        inputs.rooms = loadRoomsFile(settings.roomsFile, error);
        if (!inputs.rooms) {
            inputs.problems.push_back("Cannot load the rooms: " + error);
        }
    }
    if (!settings.relay.cluster.servers.empty()) {
        inputs.cluster = clusterSettings();
        if (const std::string problem = inputs.cluster->problem(); !problem.empty()) {
            inputs.problems.push_back("Cannot join the cluster: " + problem);
        }
        clusterOpenToOthers = inputs.cluster->openToOthers();
    }
    return inputs;
}

bool Reflector::check() {
    if (!config.load()) {
        std::fputs("Tarnwell: cannot read the .ini file\n", stderr);
        return false;
    }
    std::vector<std::string> errors = config.errors();
    const Inputs inputs = readInputs();
    errors.insert(errors.end(), inputs.problems.begin(), inputs.problems.end());
    if (const LogSettings& log = config.settings().log; log.fileLevel != 0) {
        if (!logInit(log.filePath, log.fileRoot, log.fileLevel, 0)) {
            errors.push_back("Cannot open the log file " + logFileName());
        }
        logClose();
    }
    for (const std::string& warning : configurationWarnings()) {
        std::fprintf(stderr, "Warning: %s\n", warning.c_str());
    }
    for (const std::string& problem : errors) {
        std::fprintf(stderr, "Error: %s\n", problem.c_str());
    }
    if (errors.empty()) {
        std::fprintf(stderr, "Tarnwell: %s is good\n", config.fileName().c_str());
    } else {
        std::fprintf(stderr, "Tarnwell: %s has %zu error%s\n", config.fileName().c_str(),
                     errors.size(), errors.size() == 1 ? "" : "s");
    }
    return errors.empty();
}

std::vector<std::string> Reflector::configurationWarnings() const {
    std::vector<std::string> warnings = config.warnings();
    const std::string& callsignLinks = config.settings().callsignLinks;
    if (!callsignLinks.empty() && !isCallsignLinkPattern(callsignLinks)) {
        warnings.push_back(
            "CallsignLinks in [Status] is no http or https address with %s once, so the page "
            "links no callsign: " +
            callsignLinks);
    }
    if (clusterOpenToOthers) {
        warnings.push_back(
            "Cluster: no Credentials, Token or User in [Cluster]: whoever reaches the bus can "
            "speak in the room");
    }
    return warnings;
}

ClusterSettings Reflector::clusterSettings() const {
    const RelaySettings& relaySettings = config.settings().relay;
    ClusterSettings cluster = relaySettings.cluster;
    if (cluster.node.empty()) {
        cluster.node = platform::hostName();
    }
    cluster.longestPresence = longestPresence(relaySettings.admission.maxStations != 0
                                                  ? relaySettings.admission.maxStations
                                                  : ClusterMember::DEFAULT_STATIONS_PER_NODE);
    return cluster;
}
