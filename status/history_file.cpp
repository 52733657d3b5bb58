#include "status/history_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <utility>

#include "platform/file_replace.h"
#include "platform/utc_time.h"
#include "status/status_json.h"

namespace {

constexpr std::chrono::milliseconds LOOK_EVERY{1000};
// A history file is a few kilobytes, a little more for each of thousands of stations that
// is not where it started; anything much larger is not one.
constexpr std::uintmax_t LARGEST_FILE = 8 << 20;

std::optional<std::string> textOf(const nlohmann::json& entry, const char* key) {
    const auto found = entry.find(key);
    if (found == entry.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// A number from 0 to 99, as rooms are numbered.
std::optional<uint8_t> roomOf(const nlohmann::json& entry, const char* key) {
    const auto found = entry.find(key);
    if (found == entry.end() || !found->is_number_unsigned() || found->get<unsigned>() > 99) {
        return std::nullopt;
    }
    return static_cast<uint8_t>(found->get<unsigned>());
}

std::optional<TransmissionFich> fichOf(const nlohmann::json& entry) {
    static const std::vector<std::string> DATA_TYPES = {"vd_mode_1", "data_full_rate", "vd_mode_2",
                                                        "voice_full_rate"};
    static const std::vector<std::string> CALL_MODES = {"group", "radio_id", "reserved",
                                                        "individual"};
    const auto found = entry.find("fich");
    if (found == entry.end() || !found->is_object()) {
        return std::nullopt;
    }
    TransmissionFich fich;
    const auto failed = found->find("frames_failed");
    if (failed != found->end() && failed->is_number_unsigned()) {
        fich.failed = failed->get<uint64_t>();
    }
    const auto dataType = textOf(*found, "data_type");
    const auto callMode = textOf(*found, "call_mode");
    const auto narrow = found->find("narrow");
    if (dataType && callMode && narrow != found->end() && narrow->is_boolean()) {
        const auto type = std::find(DATA_TYPES.begin(), DATA_TYPES.end(), *dataType);
        const auto mode = std::find(CALL_MODES.begin(), CALL_MODES.end(), *callMode);
        if (type != DATA_TYPES.end() && mode != CALL_MODES.end()) {
            fich.decoded = true;
            fich.dataType = static_cast<uint8_t>(type - DATA_TYPES.begin());
            fich.callMode = static_cast<uint8_t>(mode - CALL_MODES.begin());
            fich.narrow = narrow->get<bool>();
        }
    }
    return fich;
}

// What the radio said of an over as radioJson wrote it; what does not read as it wrote is left
// out.
// An over's quality as transmissionJson wrote it; none when any count is missing.
std::optional<OverQuality> qualityOf(const nlohmann::json& entry) {
    const auto found = entry.find("quality");
    if (found == entry.end() || !found->is_object()) {
        return std::nullopt;
    }
    OverQuality quality;
    for (const auto& [key, field] : QUALITY_COUNT_FIELDS) {
        const auto count = found->find(key);
        if (count == found->end() || !count->is_number_unsigned()) {
            return std::nullopt;
        }
        quality.*field = count->get<uint64_t>();
    }
    const auto jitter = found->find("jitter_ms");
    if (jitter == found->end() || !jitter->is_number() || jitter->get<double>() < 0) {
        return std::nullopt;
    }
    quality.jitterMs = jitter->get<double>();
    return quality;
}

std::optional<OverRadio> radioOf(const nlohmann::json& entry) {
    const auto found = entry.find("radio");
    if (found == entry.end() || !found->is_object()) {
        return std::nullopt;
    }
    OverRadio radio;
    for (const auto& [key, field] : RADIO_TEXT_FIELDS) {
        radio.*field = textOf(*found, key);
    }
    const auto failed = found->find("units_failed");
    if (failed != found->end() && failed->is_number_unsigned()) {
        radio.unitsFailed = failed->get<uint64_t>();
    }
    const auto position = found->find("position");
    if (position != found->end() && position->is_object()) {
        const auto latitude = position->find("latitude");
        const auto longitude = position->find("longitude");
        const auto heard = parseIsoTime(textOf(*position, "heard").value_or(""));
        const auto leftOut = position->find("digits_left_out");
        if (latitude != position->end() && latitude->is_number() && longitude != position->end() &&
            longitude->is_number() && heard && leftOut != position->end() &&
            leftOut->is_number_unsigned() && leftOut->get<uint64_t>() <= 6) {
            radio.position =
                OverRadio::Position{latitude->get<double>(), longitude->get<double>(), *heard,
                                    static_cast<uint8_t>(leftOut->get<uint64_t>())};
        }
    }
    return radio;
}

std::optional<TransmissionStatus> transmissionOf(const nlohmann::json& entry) {
    const auto source = textOf(entry, "source");
    const auto destination = textOf(entry, "destination");
    const auto gateway = textOf(entry, "gateway");
    const auto started = textOf(entry, "started");
    const auto endedBy = textOf(entry, "ended_by");
    const auto id = textOf(entry, "id");
    const auto duration = entry.find("duration_ms");
    if (!source || !destination || !gateway || !started || !endedBy || !id ||
        duration == entry.end() || !duration->is_number_integer()) {
        return std::nullopt;
    }
    const auto startedMs = parseIsoTime(*started);
    if (!startedMs || (*endedBy != "end" && *endedBy != "watchdog")) {
        return std::nullopt;
    }
    TransmissionStatus transmission{
        *source, *destination, *gateway, *startedMs, duration->get<int64_t>(), *endedBy, *id};
    transmission.cutBy = textOf(entry, "cut_by") == "talk_timeout" ? "talk_timeout" : "";
    transmission.room = roomOf(entry, "room");
    if (transmission.room) {
        transmission.fich = fichOf(entry);
    }
    transmission.radio = radioOf(entry);
    transmission.quality = qualityOf(entry);
    return transmission;
}

// A kept-out row as eventJson wrote it; none for a kind that is not kept.
std::optional<StatusEvent> keptOutOf(const nlohmann::json& entry) {
    StatusEvent event;
    event.type = textOf(entry, "type").value_or("");
    const auto time = parseIsoTime(textOf(entry, "time").value_or(""));
    if ((event.type != "refused" && event.type != "talk_timeout" && event.type != "held_back") ||
        !time) {
        return std::nullopt;
    }
    event.timeMs = *time;
    for (const auto& [key, field] : {std::pair{"rule", &event.rule},
                                     {"reason", &event.reason},
                                     {"source", &event.source},
                                     {"talker", &event.talker}}) {
        *field = textOf(entry, key).value_or("");
    }
    const auto station = entry.find("station");
    if (station != entry.end() && station->is_object()) {
        StationStatus status;
        status.id = textOf(*station, "id").value_or("");
        status.callsign = textOf(*station, "callsign").value_or("");
        const std::string family = textOf(*station, "family").value_or("");
        for (const AddressFamily known : {AddressFamily::Ipv4, AddressFamily::Ipv6}) {
            if (family == familyName(known)) {
                status.family = known;
            }
        }
        status.room = roomOf(*station, "room");
        event.station = std::move(status);
    }
    return event;
}

std::optional<StationPlace> placeOf(const nlohmann::json& entry) {
    const auto callsign = textOf(entry, "callsign");
    const auto endpoint = textOf(entry, "endpoint");
    const auto room = roomOf(entry, "room");
    const auto home = roomOf(entry, "home");
    const auto listens = entry.find("listens");
    if (!callsign || !endpoint || !room || !home || listens == entry.end() ||
        !listens->is_array()) {
        return std::nullopt;
    }
    StationPlace place{*callsign, *endpoint, *room, *home, {}};
    for (const auto& dgId : *listens) {
        if (!dgId.is_number_unsigned() || dgId.get<unsigned>() > 99) {
            return std::nullopt;
        }
        place.listens.push_back(static_cast<uint8_t>(dgId.get<unsigned>()));
    }
    return place;
}

nlohmann::json placeJson(const StationPlace& place) {
    return {{"callsign", place.callsign},
            {"endpoint", place.endpoint},
            {"room", place.room},
            {"home", place.home},
            {"listens", place.listens}};
}

// What a snapshot keeps for the next run.
History historyOf(const StatusSnapshot& snapshot) {
    History history{snapshot.lastHeard, snapshot.keptOut, {}, 0};
    if (snapshot.places) {
        history.places = *snapshot.places;
    }
    return history;
}

}  // namespace

HistoryFile::HistoryFile(const StatusFeed& feed_, std::string path_)
    : feed(feed_), path(std::move(path_)) {}

HistoryFile::~HistoryFile() {
    // A destructor may not throw: a last write that could not be made (no memory for its text)
    // leaves the file as it was last written.
    try {
        stop();
    } catch (...) {
        failures.fetch_add(1, std::memory_order_relaxed);
    }
}

void HistoryFile::start() {
    if (!writer.joinable()) {
        writer = std::thread([this] { run(); });
    }
}

void HistoryFile::stop() {
    if (!writer.joinable()) {
        return;
    }
    {
        MutexLock held(lock);
        stopping = true;
    }
    wake.signal();
    writer.join();
    // Its time says when the run stopped.
    writeIfDue(true);
}

void HistoryFile::run() {
    for (;;) {
        {
            MutexLock held(lock);
            if (!stopping) {
                wake.waitFor(lock, LOOK_EVERY);
            }
            if (stopping) {
                return;
            }
        }
        writeIfDue(false);
    }
}

bool HistoryFile::writeIfDue(bool always) {
    const auto snapshot = feed.snapshot();
    if (!snapshot) {
        return true;
    }
    History history = historyOf(*snapshot);
    std::string now = text(history);
    const int64_t nowMs = platform::utcNowMs();
    if (!always && now == written && nowMs - writtenMs < REWRITE_AFTER_MS) {
        return true;
    }
    history.savedMs = nowMs;
    // The gateways' addresses stand in it: for the service and its group only.
    if (!platform::replaceFileDurably(path, text(history))) {
        failures.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    written = std::move(now);
    writtenMs = nowMs;
    return true;
}

std::string HistoryFile::text(const History& history) {
    nlohmann::json heard = nlohmann::json::array();
    for (const TransmissionStatus& transmission : history.lastHeard) {
        heard.push_back(transmissionJson(transmission));
    }
    nlohmann::json keptOut = nlohmann::json::array();
    for (const StatusEvent& event : history.keptOut) {
        keptOut.push_back(eventJson(event, false));
    }
    nlohmann::json places = nlohmann::json::array();
    for (const StationPlace& place : history.places) {
        places.push_back(placeJson(place));
    }
    nlohmann::json document{{"last_heard", heard}, {"kept_out", keptOut}, {"places", places}};
    if (history.savedMs != 0) {
        document["saved"] = isoTime(history.savedMs);
    }
    return jsonText(document) + "\n";
}

std::optional<History> HistoryFile::read(const std::string& path, std::string& problem) {
    std::error_code failure;
    if (!std::filesystem::exists(path, failure)) {
        return History{};
    }
    if (!std::filesystem::is_regular_file(path, failure) ||
        std::filesystem::file_size(path, failure) > LARGEST_FILE) {
        problem = path + " is no history file";
        return std::nullopt;
    }
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    const auto document = nlohmann::json::parse(content.str(), nullptr, false);
    const auto list = document.is_object() ? document.find("last_heard") : document.end();
    if (document.is_discarded() || !document.is_object() || list == document.end() ||
        !list->is_array()) {
        problem = path + " is no history file";
        return std::nullopt;
    }
    History history;
    for (const auto& entry : *list) {
        auto transmission = transmissionOf(entry);
        if (!transmission) {
            problem = path + " holds a transmission that cannot be read";
            return std::nullopt;
        }
        history.lastHeard.push_back(std::move(*transmission));
    }
    // Written since the rooms were kept: an older file has none of them.
    for (const auto& [key, read] :
         {std::pair<const char*, std::function<void(const nlohmann::json&)>>{
              "kept_out",
              [&](const nlohmann::json& entry) {
                  if (auto event = keptOutOf(entry)) {
                      history.keptOut.push_back(std::move(*event));
                  }
              }},
          {"places", [&](const nlohmann::json& entry) {
               if (auto place = placeOf(entry)) {
                   history.places.push_back(std::move(*place));
               }
           }}}) {
        const auto found = document.find(key);
        if (found != document.end() && found->is_array()) {
            for (const auto& entry : *found) {
                read(entry);
            }
        }
    }
    history.savedMs = parseIsoTime(textOf(document, "saved").value_or("")).value_or(0);
    return history;
}
