#include "relay/status_publisher.h"

#include <cstdio>
#include <memory>
#include <random>
#include <tuple>
#include <utility>

#include "network/packets.h"
#include "policy/access_list.h"

namespace {

// A change is published at once, but no more often than this.
constexpr uint64_t CHANGE_INTERVAL_MS = 100;
// Events that found the readers' lock taken are handed on this soon.
constexpr uint64_t PENDING_RETRY_MS = 1;
// Without a change, the durations and last polls are brought up to date this often.
constexpr uint64_t REFRESH_INTERVAL_MS = 1000;

// The DG-IDs a station listens to by its options, in order; none allocated for most stations,
// which listen to none.
std::vector<uint8_t> dgIdsOf(const std::bitset<RoomPlace::DG_IDS>& listens) {
    std::vector<uint8_t> dgIds;
    for (uint8_t dgId = 0; listens.any() && dgId < RoomPlace::DG_IDS; ++dgId) {
        if (listens.test(dgId)) {
            dgIds.push_back(dgId);
        }
    }
    return dgIds;
}

}  // namespace

StatusPublisher::Identity StatusPublisher::Identity::named(const std::string& name,
                                                           const std::string& description) {
    Identity identity;
    identity.name = ysf::fixedWidth(name, ysf::NAME_LENGTH);
    identity.description = ysf::fixedWidth(description, ysf::DESCRIPTION_LENGTH);
    identity.identifier = ysf::reflectorIdentifier(identity.name);
    return identity;
}

StatusPublisher::StatusPublisher(StatusFeed* feed_, Identity named, const Settings& settings,
                                 int64_t startedUtcMs_)
    : feed(feed_),
      identity_(std::move(named)),
      lastHeardSize(settings.lastHeard),
      showAddresses(settings.showAddresses),
      startedUtcMs(startedUtcMs_),
      clock(startedUtcMs_),
      idKey((uint64_t{std::random_device{}()} << 32) | std::random_device{}()) {}

std::string StatusPublisher::stationId(const SourceKey& source) const {
    // The finaliser of splitmix64 over the keyed hash: every bit of the key and the source
    // reaches every bit of the id.
    uint64_t mixed = idKey ^ SourceKeyHash {}(source);
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
    mixed ^= mixed >> 31;
    char text[17];
    std::snprintf(text, sizeof text, "%012llx",
                  static_cast<unsigned long long>(mixed & 0xFFFFFFFFFFFFull));
    return text;
}

StationStatus StatusPublisher::sourceStatus(const char* callsignField,
                                            const Endpoint& source) const {
    StationStatus status;
    status.id = stationId(source);
    if (callsignField != nullptr) {
        status.callsign = trimmedCallsign(ysf::printableCallsign(callsignField).c_str());
    }
    status.family = source.isIpv4() ? AddressFamily::Ipv4 : AddressFamily::Ipv6;
    if (showAddresses) {
        status.address = source.addressText();
        status.port = source.port;
    }
    return status;
}

StationStatus StatusPublisher::stationRow(const LinkedStation& station) const {
    StationStatus made = sourceStatus(station.callsign.data(), station.endpoint);
    made.linkedSinceMs = utcMs(station.linkedMs);
    made.info = station.info;
    made.recentOvers = gatewayOvers.of(station.endpoint);
    if (rooms != nullptr) {
        made.room = station.place.room;
        made.listens = dgIdsOf(station.place.listens);
    }
    return made;
}

bool StatusPublisher::rowShows(const StationStatus& row, const LinkedStation& station) const {
    if (row.info != station.info) {
        return false;
    }
    if (!gatewayOvers.empty() && row.recentOvers != gatewayOvers.of(station.endpoint)) {
        return false;
    }
    if (rooms == nullptr) {
        return !row.room;
    }
    return row.room == station.place.room && row.listens == dgIdsOf(station.place.listens);
}

void StatusPublisher::makeStationList(const StationTable& table) {
    auto list = std::make_shared<StatusSnapshot::StationRows>();
    list->reserve(table.size());
    std::vector<uint64_t> sequences;
    sequences.reserve(table.size());
    const StatusSnapshot::StationRows* last = stationList.get();
    std::size_t lastAt = 0;
    for (const LinkedStation& station : table) {
        while (last != nullptr && lastAt < last->size() &&
               stationListSequences[lastAt] < station.sequence) {
            ++lastAt;
        }
        if (last != nullptr && lastAt < last->size() &&
            stationListSequences[lastAt] == station.sequence &&
            rowShows(*(*last)[lastAt], station)) {
            list->push_back((*last)[lastAt]);
        } else {
            list->push_back(std::make_shared<const StationStatus>(stationRow(station)));
        }
        sequences.push_back(station.sequence);
    }
    stationList = std::move(list);
    stationListSequences = std::move(sequences);
    stationListChanges = table.changes();
    stationListStale = false;
}

StationStatus StatusPublisher::stationStatus(const LinkedStation& station) const {
    StationStatus status = stationRow(station);
    status.lastPollMs = utcMs(station.lastPollMs);
    return status;
}

StationStatus StatusPublisher::senderStatus(const Sender& sender) const {
    if (const LinkedStation* station = sender.station()) {
        return stationStatus(*station);
    }
    StationStatus status;
    if (const Endpoint* endpoint = sender.endpoint()) {
        status = sourceStatus(sender.callsign(), *endpoint);
    } else {
        // A node's frames come over the bus, from no address.
        status.id = stationId(sender.key());
        status.callsign = trimmedCallsign(ysf::printableCallsign(sender.callsign()).c_str());
    }
    if (rooms != nullptr) {
        status.room = sender.room();
    }
    return status;
}

TransmissionStatus StatusPublisher::transmissionStatus(const TransmissionTracker& tracker,
                                                       uint8_t room, uint64_t nowMs) const {
    TransmissionStatus status;
    status.source = tracker.source();
    status.destination = tracker.destination();
    status.gateway = tracker.gateway();
    status.startedMs = utcMs(tracker.startedMs());
    status.durationMs = static_cast<int64_t>(nowMs - tracker.startedMs());
    const auto number = overNumbers.find(room);
    status.id = std::to_string(startedUtcMs / 1000) + "-" +
                std::to_string(number != overNumbers.end() ? number->second : 0);
    if (rooms != nullptr) {
        status.room = room;
        status.fich = tracker.fich();
    }
    status.radio = tracker.radio().said(clock);
    status.quality = tracker.quality();
    return status;
}

// `changed` is set even without a feed, but the status of the station is made only when there is
// one to take it.
void StatusPublisher::stationEvent(const char* type, const LinkedStation& station, uint64_t nowMs) {
    changed = true;
    if (feed != nullptr) {
        StatusEvent event;
        event.type = type;
        event.timeMs = utcMs(nowMs);
        event.station = stationStatus(station);
        feed->push(std::move(event));
    }
}

void StatusPublisher::transmissionEvent(const char* type, TransmissionStatus transmission,
                                        uint64_t nowMs) {
    changed = true;
    if (feed != nullptr) {
        StatusEvent event;
        event.type = type;
        event.timeMs = utcMs(nowMs);
        event.transmission = std::move(transmission);
        feed->push(std::move(event));
    }
}

void StatusPublisher::linked(const LinkedStation& station, uint64_t nowMs) {
    stationEvent("link", station, nowMs);
}

void StatusPublisher::polled(const LinkedStation& station, uint64_t nowMs) {
    // Beyond the most listed, the second's event is not sent: the rest need not be kept.
    if (feed != nullptr && polledSince.size() <= POLLS_LISTED_MOST) {
        // A station that polls twice before the event goes out is listed once, with its later
        // poll. The map may grow to one more than the most listed, and that size is how
        // pollsEvent() sees there were too many.
        polledSince[station.endpoint] = nowMs;
    }
}

// Needs no check of `feed`, because polled() collects nothing without one.
void StatusPublisher::pollsEvent(uint64_t nowMs) {
    if (polledSince.empty() || nowMs - pollsSaidMs < REFRESH_INTERVAL_MS) {
        return;
    }
    if (polledSince.size() <= POLLS_LISTED_MOST) {
        StatusEvent event;
        event.type = "polls";
        event.timeMs = utcMs(nowMs);
        event.polls.reserve(polledSince.size());
        for (const auto& [endpoint, atMs] : polledSince) {
            event.polls.push_back({stationId(endpoint), utcMs(atMs)});
        }
        feed->push(std::move(event));
    }
    // Emptied even when the list was too long to send, so that the next period starts from
    // nothing.
    polledSince.clear();
    pollsSaidMs = nowMs;
}

void StatusPublisher::unlinked(const LinkedStation& station, uint64_t nowMs) {
    gatewayOvers.forget(station.endpoint);
    stationEvent("unlink", station, nowMs);
}

void StatusPublisher::expired(const LinkedStation& station, uint64_t nowMs) {
    gatewayOvers.forget(station.endpoint);
    stationEvent("expire", station, nowMs);
}

void StatusPublisher::unreachable(const LinkedStation& station, uint64_t nowMs) {
    gatewayOvers.forget(station.endpoint);
    stationEvent("unreachable", station, nowMs);
}

void StatusPublisher::transmissionChanged(TransmissionTracker::Change change,
                                          const TransmissionTracker& tracker, uint8_t room,
                                          uint64_t nowMs) {
    switch (change) {
        case TransmissionTracker::Change::Started:
            overNumbers[room] = ++transmissions;
            cutRooms.reset(room);
            if (rooms != nullptr) {
                roomStatuses.started(room);
            }
            transmissionEvent("tx_start", transmissionStatus(tracker, room, nowMs), nowMs);
            break;
        case TransmissionTracker::Change::FilledIn:
            transmissionEvent("tx_update", transmissionStatus(tracker, room, nowMs), nowMs);
            break;
        case TransmissionTracker::Change::None:
            break;
    }
}

void StatusPublisher::transmissionEnded(const TransmissionTracker& tracker, const char* endedBy,
                                        uint8_t room, uint64_t nowMs) {
    // Its length runs to its last packet, not to the watchdog that ended it 1.5 s later.
    TransmissionStatus ended = transmissionStatus(tracker, room, tracker.lastPacketMs());
    ended.endedBy = endedBy;
    if (room < cutRooms.size() && cutRooms.test(room)) {
        ended.cutBy = "talk_timeout";
        cutRooms.reset(room);
    }
    transmissionMs += static_cast<uint64_t>(ended.durationMs);
    countOver(ended);
    if (ended.quality) {
        gatewayOvers.ended(tracker.talkerKey(), *ended.quality);
        stationListStale = true;
    }
    if (rooms != nullptr) {
        roomStatuses.ended(room, ended);
    }
    lastHeard.push_front(ended);
    while (lastHeard.size() > lastHeardSize) {
        lastHeard.pop_back();
    }
    transmissionEvent("tx_end", std::move(ended), nowMs);
}

void StatusPublisher::countOver(const TransmissionStatus& ended) {
    if (ended.quality && ended.quality->expected != 0) {
        overs.jitterMs.observe(ended.quality->jitterMs);
        overs.lossShare.observe(static_cast<double>(ended.quality->lost) /
                                static_cast<double>(ended.quality->expected));
    }
    // Bounded: a model of the table, or one of the 256 codes of a radio type.
    if (ended.radio && ended.radio->model) {
        ++overs.byRadioModel[*ended.radio->model];
    } else {
        ++overs.withoutRadioModel;
    }
}

std::optional<uint64_t> StatusPublisher::msToNextPublish(uint64_t nowMs) const {
    if (feed == nullptr) {
        return std::nullopt;
    }
    // The first snapshot does not wait, as there is no earlier one to measure from.
    if (!published) {
        return 0;
    }
    if (feed->hasPending()) {
        // A reader held the lock: the events go at the next try, a millisecond on.
        return PENDING_RETRY_MS;
    }
    const uint64_t since = nowMs - publishedMs;
    const uint64_t interval = changed ? CHANGE_INTERVAL_MS : REFRESH_INTERVAL_MS;
    // Published at 10,000 and asked at 10,040 ms, this gives 60 with a change outstanding and 960
    // without. Past the interval it is 0, which also keeps the subtraction from wrapping.
    return since >= interval ? 0 : interval - since;
}

// The common end of the kept-out events: it stamps the time, so callers leave that field alone,
// and decides which of them are also remembered for the snapshot.
void StatusPublisher::keptOutEvent(StatusEvent event, uint64_t nowMs) {
    if (feed == nullptr) {
        return;
    }
    event.timeMs = utcMs(nowMs);
    // What a station's operator would look for beside the transmissions; rate limits name no
    // callsign and come in floods, and the sender threads' drops are the operator's to see.
    if (event.type != "rate_limited" && event.type != "datagrams_dropped" && lastHeardSize != 0) {
        // Stored as a copy, since the event itself is moved to the feed below. One entry is added
        // a call, so dropping one is enough to hold the limit.
        keptOut.push_front(event);
        if (keptOut.size() > lastHeardSize) {
            keptOut.pop_back();
        }
        // Only a remembered event alters the snapshot. Those passed over, which may come in
        // floods, do not hurry the next one.
        changed = true;
    }
    feed->push(std::move(event));
}

void StatusPublisher::refused(const char* callsignField, const Endpoint& source,
                              const Sender* gateway, std::string rule, std::string reason,
                              std::string reasonAsLogged, uint64_t nowMs) {
    StatusEvent event;
    event.type = "refused";
    if (gateway != nullptr) {
        // As a held-back or cut frame: the gateway that carried it, and its radio callsign.
        event.station = senderStatus(*gateway);
        event.source = trimmedCallsign(ysf::printableCallsign(callsignField).c_str());
    } else {
        event.station = sourceStatus(callsignField, source);
    }
    event.rule = std::move(rule);
    event.reason = std::move(reason);
    event.reasonAsLogged = std::move(reasonAsLogged);
    keptOutEvent(std::move(event), nowMs);
}

void StatusPublisher::datagramsDropped(const FanOut::Drops& since, uint64_t nowMs) {
    for (const auto& [reason, datagrams, frames] :
         {std::tuple{"late", since.lateDatagrams, since.lateFrames},
          std::tuple{"queue_full", since.fullDatagrams, since.fullFrames}}) {
        // Each reason is its own event and is left out when it has no frames: with 2 late frames
        // and 0 for a full queue, only "late" is sent.
        if (frames != 0) {
            StatusEvent event;
            event.type = "datagrams_dropped";
            event.reason = reason;
            event.datagrams = datagrams;
            event.frames = frames;
            keptOutEvent(std::move(event), nowMs);
        }
    }
}

void StatusPublisher::rateLimited(const Endpoint& source, const char* what, uint64_t nowMs) {
    StatusEvent event;
    event.type = "rate_limited";
    event.station = sourceStatus(nullptr, source);
    event.reason = what;
    keptOutEvent(std::move(event), nowMs);
}

void StatusPublisher::talkTimedOut(const Sender& sender, const char* sourceField, uint64_t nowMs) {
    StatusEvent event;
    event.type = "talk_timeout";
    event.station = senderStatus(sender);
    event.source = trimmedCallsign(ysf::printableCallsign(sourceField).c_str());
    keptOutEvent(std::move(event), nowMs);
}

void StatusPublisher::heldBack(const Sender& sender, const char* sourceField, std::string talker,
                               uint64_t nowMs) {
    StatusEvent event;
    event.type = "held_back";
    event.station = senderStatus(sender);
    event.source = trimmedCallsign(ysf::printableCallsign(sourceField).c_str());
    event.talker = std::move(talker);
    keptOutEvent(std::move(event), nowMs);
}

StatusPublisher::Restored StatusPublisher::restore(const std::vector<TransmissionStatus>& heard,
                                                   const std::vector<StatusEvent>& keptOutRows) {
    Restored restored;
    for (TransmissionStatus transmission : heard) {
        if (lastHeard.size() >= lastHeardSize) {
            break;
        }
        if (rooms == nullptr) {
            transmission.room.reset();
            transmission.fich.reset();
        } else {
            transmission.room = rooms->roomOf(transmission.room.value_or(rooms->home()));
            if (!transmission.fich) {
                transmission.fich = TransmissionFich{};
            }
            roomStatuses.restore(*transmission.room, transmission);
        }
        lastHeard.push_back(std::move(transmission));
        ++restored.heard;
    }
    for (const StatusEvent& event : keptOutRows) {
        if (keptOut.size() >= lastHeardSize) {
            break;
        }
        keptOut.push_back(event);
        ++restored.keptOut;
    }
    changed = changed || restored.heard != 0 || restored.keptOut != 0;
    return restored;
}

std::shared_ptr<const std::vector<StationPlace>> StatusPublisher::placesOf(
    const StationTable& table) const {
    auto places = std::make_shared<std::vector<StationPlace>>();
    for (const LinkedStation& station : table) {
        // Enough for any room; the history file stays within what start-up reads.
        if (places->size() >= PLACES_KEPT_MOST) {
            break;
        }
        const RoomPlace& place = station.place;
        // A station of a room's own port is placed by its port again.
        if (station.roomPort != 0 ||
            (place.room == rooms->home() && place.home == rooms->home() && place.listens.none())) {
            continue;
        }
        StationPlace saved{{station.callsign.data(), ysf::CALLSIGN_LENGTH},
                           station.endpoint.text(),
                           place.room,
                           place.home,
                           dgIdsOf(place.listens)};
        places->push_back(std::move(saved));
    }
    return places;
}

void StatusPublisher::publishIfDue(const StationTable& table, const FramePath& framePath,
                                   const Links& links, const ClusterMember& cluster,
                                   const CounterValues& counts, uint64_t sent, uint64_t sendErrors,
                                   uint64_t nowMs) {
    if (feed == nullptr) {
        return;
    }
    pollsEvent(nowMs);
    feed->flush();
    const uint64_t since = nowMs - publishedMs;
    if (published && !(changed && since >= CHANGE_INTERVAL_MS) && since < REFRESH_INTERVAL_MS) {
        return;
    }
    auto snapshot = std::make_shared<StatusSnapshot>();
    snapshot->callsignLinks = identity_.callsignLinks;
    snapshot->name = identity_.name;
    snapshot->description = identity_.description;
    snapshot->identifier = identity_.identifier;
    snapshot->version = identity_.version;
    snapshot->build = identity_.build;
    snapshot->startedMs = startedUtcMs;
    snapshot->takenMs = utcMs(nowMs);
    if (!stationList || stationListStale || stationListChanges != table.changes()) {
        makeStationList(table);
        placeList = rooms != nullptr ? placesOf(table) : nullptr;
    }
    snapshot->stations = stationList;
    snapshot->places = placeList;
    snapshot->lastPollMs.reserve(table.size());
    for (const LinkedStation& station : table) {
        snapshot->lastPollMs.push_back(utcMs(station.lastPollMs));
    }
    snapshot->linkedStations = static_cast<uint32_t>(table.size());
    const TransmissionTracker& tracker = framePath.tracker();
    if (tracker.inProgress()) {
        snapshot->transmission =
            transmissionStatus(tracker, rooms != nullptr ? rooms->home() : 0, nowMs);
    }
    snapshot->lastHeard.assign(lastHeard.begin(), lastHeard.end());
    if (rooms != nullptr) {
        snapshot->rooms =
            roomStatuses.statuses(*rooms, table, framePath,
                                  [this, nowMs](const TransmissionTracker& inRoom, uint8_t room) {
                                      return transmissionStatus(inRoom, room, nowMs);
                                  });
    }
    snapshot->keptOut.assign(keptOut.begin(), keptOut.end());
    snapshot->counters = counts;
    snapshot->counters.transmissions = transmissions;
    snapshot->counters.transmissionMs = transmissionMs;
    snapshot->counters.datagramsSent = sent;
    snapshot->counters.sendErrors = sendErrors;
    snapshot->fanOut = fanOut;
    snapshot->overs = overs;
    for (const auto& link : links.all()) {
        snapshot->links.push_back(LinkStatus{
            link->entry().name, showAddresses ? link->entry().where() : "", link->isUp(),
            link->entry().receiveOnly, link->roundTripUs(), link->framesIn(), link->framesOut()});
    }
    if (cluster.on()) {
        snapshot->cluster = clusterStatus(cluster, table.size());
    }
    feed->publish(std::move(snapshot));
    changed = false;
    published = true;
    publishedMs = nowMs;
}

ClusterStatus StatusPublisher::clusterStatus(const ClusterMember& cluster,
                                             std::size_t localStations) const {
    ClusterStatus status;
    status.room = cluster.room();
    status.node = cluster.node();
    status.state = ClusterQueues::stateName(cluster.state());
    // This node's stations are added because the cluster counts only the remote ones: 12 here and
    // 30 elsewhere give 42.
    status.roomStations = localStations + cluster.remoteStations();
    const ClusterQueues::Counts counts = cluster.counts();
    status.framesOut = counts.framesOut;
    status.framesIn = counts.framesIn;
    status.droppedOut = counts.droppedOut;
    status.droppedIn = counts.droppedIn;
    // Packets that were too long are reported as rejected too, so 3 rejected and 2 too long show
    // as 5.
    status.rejected = counts.rejected + counts.tooLong;
    status.duplicates = cluster.duplicates();
    for (const auto& [name, remote] : cluster.remoteNodes()) {
        // Only remote nodes are listed; this one appears through `node` and its share of the
        // room's stations.
        status.nodes.push_back(
            NodeStatus{name, utcMs(remote.lastSeenMs), remote.stations, remote.stationCount});
    }
    return status;
}
