#include "status/status_json.h"

#include <cmath>
#include <ctime>

#include "support/text_trim.h"

namespace {

using nlohmann::json;

json stationJson(const StationStatus& station, bool showAddresses) {
    json out = {
        {"id", station.id}, {"callsign", station.callsign}, {"family", familyName(station.family)}};
    // A source that was kept out never linked or polled here.
    if (station.linkedSinceMs != 0) {
        out["linked_since"] = isoTime(station.linkedSinceMs);
        out["last_poll"] = isoTime(station.lastPollMs);
    }
    if (showAddresses) {
        out["address"] = station.address;
        out["port"] = station.port;
    }
    if (station.room) {
        out["room"] = *station.room;
        out["listens"] = station.listens;
    }
    if (station.info) {
        out["info"] = {{"rx_hz", station.info->receiveHz}, {"tx_hz", station.info->transmitHz},
                       {"locator", station.info->locator}, {"name", station.info->name},
                       {"type", station.info->type},       {"id", station.info->id}};
    }
    if (station.recentOvers) {
        const GatewayQuality& recent = *station.recentOvers;
        out["recent_overs"] = {{"overs", recent.overs},
                               {"frames_expected", recent.expected},
                               {"frames_lost", recent.lost},
                               {"jitter_ms", std::round(recent.jitterMs * 10) / 10}};
    }
    return out;
}

json linkJson(const LinkStatus& link, bool showAddresses) {
    // The round trip is held in microseconds and also shown in whole milliseconds, rounded down:
    // 1999 gives rtt_ms 1 and rtt_us 1999, and 800 gives rtt_ms 0. Both are null while there is no
    // measured value, so 0 and unknown stay distinct.
    json out = {{"name", link.name},
                {"state", link.up ? "up" : "down"},
                {"receive_only", link.receiveOnly},
                {"rtt_ms", link.roundTripUs ? json(*link.roundTripUs / 1000) : json(nullptr)},
                {"rtt_us", link.roundTripUs ? json(*link.roundTripUs) : json(nullptr)},
                {"frames_in", link.framesIn},
                {"frames_out", link.framesOut}};
    if (showAddresses) {
        out["host"] = link.where;
    }
    return out;
}

// The count of status requests goes out twice from the same field, as status under received and as
// status_requests beside it.
json countersJson(const CounterValues& counters) {
    return {{"received",
             {{"poll", counters.pollsReceived},
              {"unlink", counters.unlinksReceived},
              {"data", counters.dataReceived},
              {"status", counters.statusRequests},
              {"other", counters.otherReceived}}},
            {"frames_relayed", counters.framesRelayed},
            {"datagrams_sent", counters.datagramsSent},
            {"send_errors", counters.sendErrors},
            {"polls_sent", counters.pollsSent},
            {"status_requests", counters.statusRequests},
            {"transmissions", counters.transmissions},
            {"transmission_ms", counters.transmissionMs},
            {"watchdog_expiries", counters.watchdogExpiries},
            {"refused", counters.refused},
            {"rate_limited", counters.rateLimited},
            {"talk_timeouts", counters.talkTimeouts},
            {"frames_held_back", counters.framesHeldBack},
            {"unreachable", counters.unreachable},
            {"datagrams_dropped_late", counters.datagramsDroppedLate},
            {"datagrams_dropped_queue_full", counters.datagramsDroppedQueueFull}};
}

}  // namespace

json fichJson(const TransmissionFich& fich) {
    static const char* const DATA_TYPES[] = {"vd_mode_1", "data_full_rate", "vd_mode_2",
                                             "voice_full_rate"};
    static const char* const CALL_MODES[] = {"group", "radio_id", "reserved", "individual"};
    // Without a decoded value the same keys go out as null, so a reader finds one shape in both
    // cases; the count of failed frames is given either way.
    if (!fich.decoded) {
        return {{"data_type", nullptr},
                {"call_mode", nullptr},
                {"narrow", nullptr},
                {"frames_failed", fich.failed}};
    }
    // The mask keeps the two low bits, so the index stays within the four names of each table
    // whatever the field holds: a dataType of 2 gives vd_mode_2, a callMode of 3 gives individual.
    return {{"data_type", DATA_TYPES[fich.dataType & 3]},
            {"call_mode", CALL_MODES[fich.callMode & 3]},
            {"narrow", fich.narrow},
            {"frames_failed", fich.failed}};
}

// What the radio said: only what its frames gave; a model with how sure it is.
json radioJson(const OverRadio& radio) {
    json out = json::object();
    for (const auto& [key, field] : RADIO_TEXT_FIELDS) {
        if (radio.*field) {
            out[key] = *(radio.*field);
        }
    }
    if (radio.position) {
        out["position"] = {{"latitude", radio.position->latitude},
                           {"longitude", radio.position->longitude},
                           {"heard", isoTime(radio.position->atMs)},
                           {"digits_left_out", radio.position->digitsLeftOut}};
    }
    out["units_failed"] = radio.unitsFailed;
    return out;
}

nlohmann::json transmissionJson(const TransmissionStatus& transmission) {
    json out = {{"id", transmission.id},
                {"source", trimmed(transmission.source)},
                {"destination", trimmed(transmission.destination)},
                {"gateway", trimmed(transmission.gateway)},
                {"started", isoTime(transmission.startedMs)},
                {"duration_ms", transmission.durationMs}};
    if (transmission.room) {
        out["room"] = *transmission.room;
    }
    if (transmission.fich) {
        out["fich"] = fichJson(*transmission.fich);
    }
    if (!transmission.endedBy.empty()) {
        out["ended_by"] = transmission.endedBy;
    }
    if (!transmission.cutBy.empty()) {
        out["cut_by"] = transmission.cutBy;
    }
    if (transmission.radio) {
        out["radio"] = radioJson(*transmission.radio);
    }
    if (transmission.quality) {
        json quality = json::object();
        for (const auto& [key, field] : QUALITY_COUNT_FIELDS) {
            quality[key] = (*transmission.quality).*field;
        }
        // To the tenth of a millisecond: the loop's clock counts whole ones.
        quality["jitter_ms"] = std::round(transmission.quality->jitterMs * 10) / 10;
        out["quality"] = std::move(quality);
    }
    return out;
}

// Reads the fields loosely and then proves them by writing the result back, so only text that
// isoTime() would produce character for character is accepted.
std::optional<int64_t> parseIsoTime(const std::string& text) {
    std::tm parts{};
    int milliseconds = 0;
    char zone = 0;
    // All eight conversions must succeed, the last being the zone letter. sscanf() ignores what
    // follows that letter and also takes numbers with too few digits; the comparison at the end
    // rejects both.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &milliseconds,
                    &zone) != 8 ||
        zone != 'Z') {
        return std::nullopt;
    }
    // std::tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // timegm() reads the fields as UTC, where mktime() would apply the host's time zone.
    const int64_t utcMs = int64_t{timegm(&parts)} * 1000 + milliseconds;
    // timegm() carries fields that are out of range into the next: 2026-02-30 becomes 2 March,
    // which isoTime() writes as 2026-03-02, so the texts differ and the result is none.
    if (isoTime(utcMs) != text) {
        return std::nullopt;
    }
    return utcMs;
}

// Splits the moment into whole seconds for the calendar and a remainder for the fraction: 1500
// gives 1 and 500, written 1970-01-01T00:00:01.500Z. gmtime_r() fills a struct of this call, so
// threads that render at the same time share no buffer.
std::string isoTime(int64_t utcMs) {
    const std::time_t seconds = static_cast<std::time_t>(utcMs / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(utcMs % 1000));
    return text;
}

namespace {

json roomStationsJson(const std::vector<RoomStation>& stations) {
    json out = json::array();
    for (const RoomStation& station : stations) {
        out.push_back({{"callsign", station.callsign},
                       {"id", station.id},
                       {"linked_since", isoTime(station.linkedSinceMs)}});
    }
    return out;
}

// This node first, its stations those of `stations`, then the others by name.
json nodesJson(const StatusSnapshot& snapshot) {
    json nodes = json::array();
    if (!snapshot.cluster) {
        return nodes;
    }
    std::vector<RoomStation> own;
    own.reserve(snapshot.stations->size());
    for (const auto& station : *snapshot.stations) {
        own.push_back(RoomStation{station->callsign, station->id, station->linkedSinceMs});
    }
    nodes.push_back({{"name", snapshot.cluster->node},
                     {"self", true},
                     {"last_seen", isoTime(snapshot.takenMs)},
                     {"station_count", own.size()},
                     {"stations", roomStationsJson(own)}});
    for (const NodeStatus& node : snapshot.cluster->nodes) {
        nodes.push_back({{"name", node.name},
                         {"self", false},
                         {"last_seen", isoTime(node.lastSeenMs)},
                         {"station_count", node.stationCount},
                         {"stations", roomStationsJson(*node.stations)}});
    }
    return nodes;
}

json roomsJson(const std::optional<std::vector<RoomStatus>>& rooms) {
    if (!rooms) {
        return nullptr;
    }
    json out = json::array();
    for (const RoomStatus& room : *rooms) {
        json heard = json::array();
        for (const TransmissionStatus& transmission : room.lastHeard) {
            heard.push_back(transmissionJson(transmission));
        }
        out.push_back({{"number", room.number},
                       {"home", room.home},
                       {"name", room.name},
                       {"description", room.description},
                       {"port", room.port != 0 ? json(room.port) : json(nullptr)},
                       {"stations", room.stations},
                       {"listeners", room.listeners},
                       {"transmission",
                        room.transmission ? transmissionJson(*room.transmission) : json(nullptr)},
                       {"last_heard", std::move(heard)}});
    }
    return out;
}

json clusterJson(const std::optional<ClusterStatus>& cluster) {
    if (!cluster) {
        return nullptr;
    }
    return {{"room", cluster->room},
            {"node", cluster->node},
            {"state", cluster->state},
            {"room_stations", cluster->roomStations},
            {"frames",
             {{"out", cluster->framesOut},
              {"in", cluster->framesIn},
              {"dropped_out", cluster->droppedOut},
              {"dropped_in", cluster->droppedIn},
              {"rejected", cluster->rejected},
              {"duplicates", cluster->duplicates}}}};
}

}  // namespace

nlohmann::json statusJson(const StatusSnapshot& snapshot, bool showAddresses) {
    json stations = json::array();
    for (std::size_t i = 0; i < snapshot.stations->size(); ++i) {
        stations.push_back(stationJson(snapshot.station(i), showAddresses));
    }
    json lastHeard = json::array();
    for (const TransmissionStatus& heard : snapshot.lastHeard) {
        lastHeard.push_back(transmissionJson(heard));
    }
    json keptOut = json::array();
    for (const StatusEvent& event : snapshot.keptOut) {
        keptOut.push_back(eventJson(event, showAddresses));
    }
    json links = json::array();
    for (const LinkStatus& link : snapshot.links) {
        links.push_back(linkJson(link, showAddresses));
    }
    char identifier[8];
    std::snprintf(identifier, sizeof identifier, "%05u", snapshot.identifier);
    return {{"schema", 4},
            {"reflector",
             {{"name", trimmed(snapshot.name)},
              {"callsign_links",
               snapshot.callsignLinks.empty() ? json(nullptr) : json(snapshot.callsignLinks)},
              {"description", trimmed(snapshot.description)},
              {"id", identifier},
              {"version", snapshot.version},
              {"build", snapshot.build},
              {"started", isoTime(snapshot.startedMs)},
              {"uptime_s", (snapshot.takenMs - snapshot.startedMs) / 1000},
              {"time", isoTime(snapshot.takenMs)}}},
            {"stations", stations},
            {"transmission",
             snapshot.transmission ? transmissionJson(*snapshot.transmission) : json(nullptr)},
            {"last_heard", lastHeard},
            {"rooms", roomsJson(snapshot.rooms)},
            {"kept_out", keptOut},
            {"links", links},
            {"cluster", clusterJson(snapshot.cluster)},
            {"nodes", nodesJson(snapshot)},
            {"counters", countersJson(snapshot.counters)}};
}

nlohmann::json eventJson(const StatusEvent& event, bool showAddresses) {
    json out = {{"type", event.type}, {"time", isoTime(event.timeMs)}};
    if (event.station) {
        out["station"] = stationJson(*event.station, showAddresses);
    }
    if (event.transmission) {
        out["transmission"] = transmissionJson(*event.transmission);
    }
    // The reason as logged goes out only when addresses may be shown and it is not empty;
    // otherwise the plain reason does. Both are strings of the event, so the reference needs no
    // copy and lives as long as the event.
    const std::string& reason =
        showAddresses && !event.reasonAsLogged.empty() ? event.reasonAsLogged : event.reason;
    // The list holds pointers to the strings, so building it copies none of them. An empty string
    // leaves its key out.
    for (const auto& [key, value] : {std::pair{"rule", &event.rule},
                                     {"reason", &reason},
                                     {"source", &event.source},
                                     {"talker", &event.talker}}) {
        if (!value->empty()) {
            out[key] = *value;
        }
    }
    // This type reports several stations at once, so it fills the plural stations with only an id
    // and a time for each. The key is written even when the list is empty.
    if (event.type == "polls") {
        json polls = json::array();
        for (const StationPoll& poll : event.polls) {
            polls.push_back({{"id", poll.id}, {"last_poll", isoTime(poll.atMs)}});
        }
        out["stations"] = std::move(polls);
    }
    // For this type both counts are written even when zero; for other types the keys are absent.
    if (event.type == "datagrams_dropped") {
        out["datagrams"] = event.datagrams;
        out["frames"] = event.frames;
    }
    return out;
}

nlohmann::json systemJson(const std::optional<platform::OwnProcess>& process,
                          const std::optional<platform::HostFigures>& host) {
    // Both keys start as null, so they are present whatever follows. StatusDocument passes no host
    // figures when they are not to be shown, so a null host can mean hidden as well as unreadable.
    json out = {{"process", nullptr}, {"host", nullptr}};
    if (process) {
        out["process"] = {{"cpu_seconds", process->cpuSeconds},
                          {"resident_bytes", process->residentBytes},
                          {"open_files", process->openDescriptors}};
    }
    if (host) {
        // The loads form an array in the order load1, load5, load15, and the cast drops the
        // fraction of a second from the uptime.
        out["host"] = {{"load", {host->load1, host->load5, host->load15}},
                       {"memory_bytes", host->memoryBytes},
                       {"available_bytes", host->availableBytes},
                       {"uptime_s", static_cast<int64_t>(host->uptimeSeconds)}};
    }
    return out;
}

std::string jsonText(const nlohmann::json& document) {
    // An indent of -1 writes everything on one line, and the false keeps valid non-ASCII
    // characters as they are instead of escaping them. StatusDocument joins such texts into a
    // larger document.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}
