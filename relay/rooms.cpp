#include "relay/rooms.h"

#include <algorithm>
#include <utility>

#include "network/gateway_options.h"
#include "network/packets.h"
#include "support/log.h"

namespace {

const LogSummary MOVES{"Moved", "stations between rooms", ""};

std::string named(const LinkedStation& station) {
    return ysf::printableCallsign(station.callsign.data()) + " (" + station.endpoint.text() + ")";
}

}  // namespace

void Rooms::roomsAre(std::vector<Room> rooms, StationTable& table) {
    directory_.emplace(std::move(rooms), settings.home);
    for (const LinkedStation& station : table) {
        RoomPlace place = station.place;
        place.home = directory_->roomOf(place.home);
        place.room = directory_->roomOf(place.room);
        if (const auto portRoom = directory_->roomOfPort(station.roomPort)) {
            place.room = place.home = *portRoom;
        }
        table.place(station, place);
        noteAway(station);
    }
}

void Rooms::linked(const LinkedStation& station, StationTable& table, uint64_t nowMs) {
    if (!on()) {
        return;
    }
    RoomPlace place;
    place.room = place.home = directory_->home();
    if (const auto portRoom = directory_->roomOfPort(station.roomPort)) {
        place.room = place.home = *portRoom;
        table.place(station, place);
        return;
    }
    if (!restoring.empty() && nowMs >= restoreUntilMs) {
        restoring.clear();
    }
    const auto saved =
        restoring.empty() ? restoring.end() : restoring.find(station.endpoint.text());
    if (saved != restoring.end() &&
        saved->second.callsign == std::string(station.callsign.data(), ysf::CALLSIGN_LENGTH)) {
        place.room = directory_->roomOf(saved->second.room);
        place.home = directory_->roomOf(saved->second.home);
        std::string listened;
        for (const uint8_t dgId : saved->second.listens) {
            place.listens.set(dgId);
            listened += (listened.empty() ? ", listening to " : ", ") +
                        directory_->label(directory_->roomOf(dgId));
        }
        // Its return home counts from now, as if it had just talked there.
        place.lastFrameMs = nowMs;
        logWrite(LOG_INFO, "%s is in %s again, as before the restart%s", named(station).c_str(),
                 directory_->label(place.room).c_str(), listened.c_str());
        restoring.erase(saved);
    }
    table.place(station, place);
    noteAway(station);
}

std::size_t Rooms::restorePlaces(const std::vector<StationPlace>& places, uint64_t untilMs) {
    restoring.clear();
    restoreUntilMs = untilMs;
    for (const StationPlace& place : places) {
        if (restoring.size() >= RESTORED_MOST) {
            break;
        }
        restoring.emplace(place.endpoint, place);
    }
    return restoring.size();
}

// Without rooms the empty answer also makes withDgId() return none, so no frame is rewritten.
std::optional<Fich> Rooms::fichOf(std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet) const {
    return on() ? decodeFich(packet.first<ysf::DATA_LENGTH>()) : std::nullopt;
}

std::optional<std::array<uint8_t, ysf::RECEIVE_CAPACITY>> Rooms::withDgId(
    std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet, const std::optional<Fich>& fich,
    uint8_t dgId) {
    if (!fich || fich->dgId == dgId) {
        return std::nullopt;
    }
    std::array<uint8_t, ysf::RECEIVE_CAPACITY> copy{};
    std::copy(packet.begin(), packet.end(), copy.begin());
    Fich changed = *fich;
    changed.dgId = dgId;
    // Only the FICH is encoded anew, with its other fields as decoded; the bytes around it stay
    // those of the packet.
    encodeFich(changed, std::span(copy).first<ysf::DATA_LENGTH>());
    return copy;
}

uint8_t Rooms::roomOfFrame(const LinkedStation& station, const std::optional<Fich>& fich,
                           bool ended, StationTable& table, uint64_t nowMs) {
    if (!on()) {
        return 0;
    }
    if (const auto portRoom = directory_->roomOfPort(station.roomPort)) {
        return *portRoom;
    }
    RoomPlace place = station.place;
    if (place.overEnded || nowMs - place.lastFrameMs > ysf::WATCHDOG_MS) {
        place.placedThisOver = false;
    }
    uint8_t room = place.room;
    if (!place.placedThisOver && fich) {
        place.placedThisOver = true;
        room = directory_->roomOf(fich->dgId);
    }
    place.overEnded = ended;
    place.lastFrameMs = nowMs;
    if (room != place.room) {
        moveTo(station, place, room, table);
    } else {
        table.place(station, place);
    }
    return room;
}

void Rooms::optionsFrom(const LinkedStation& station, std::span<const uint8_t> datagram,
                        StationTable& table) {
    if (!on()) {
        return;
    }
    if (const auto portRoom = directory_->roomOfPort(station.roomPort)) {
        logWriteLimited(LOG_INFO, "Ignoring the options of %s: it linked on the port of %s",
                        named(station).c_str(), directory_->label(*portRoom).c_str());
        return;
    }
    const auto dgIds = ysf::parseOptionDgIds(datagram);
    if (!dgIds) {
        logWriteLimited(LOG_INFO, "Ignoring the options of %s: \"%s\" names no DG-IDs",
                        named(station).c_str(), ysf::printableOptions(datagram).c_str());
        return;
    }
    RoomPlace place = station.place;
    place.listens.reset();
    std::string rooms;
    for (const uint8_t dgId : *dgIds) {
        place.listens.set(dgId);
        const uint8_t room = directory_->roomOf(dgId);
        rooms += (rooms.empty() ? "" : ", ") + directory_->label(room);
    }
    place.home = directory_->roomOf(dgIds->front());
    // Gateways send their options again now and then: the same again changes nothing, and a
    // station that visits another room stays there.
    if (place.listens == station.place.listens && place.home == station.place.home) {
        return;
    }
    logWriteLimited(LOG_INFO, "%s listens to %s", named(station).c_str(), rooms.c_str());
    // The first is its home, where it is now: said by the line above.
    place.room = place.home;
    table.place(station, place);
    noteAway(station);
}

void Rooms::returnIfDue(uint64_t nowMs, StationTable& table) {
    while (!returns.empty() && returns.begin()->first <= nowMs) {
        const Endpoint endpoint = returns.begin()->second;
        returns.erase(returns.begin());
        away.erase(endpoint);
        const LinkedStation* const station = on() ? table.find(endpoint) : nullptr;
        if (station == nullptr || station->place.room == station->place.home) {
            continue;
        }
        if (nowMs - station->place.lastFrameMs < returnAfterMs()) {
            noteAway(*station);
            continue;
        }
        logWrite(LOG_INFO, "%s is back in %s after %u s without a frame", named(*station).c_str(),
                 directory_->label(station->place.home).c_str(), settings.returnAfterSeconds);
        RoomPlace place = station->place;
        place.room = place.home;
        table.place(*station, place);
    }
}

void Rooms::noteAway(const LinkedStation& station) {
    if (station.place.room == station.place.home || settings.returnAfterSeconds == 0) {
        return;
    }
    const uint64_t dueMs = station.place.lastFrameMs + returnAfterMs();
    const auto known = away.find(station.endpoint);
    if (known != away.end()) {
        if (known->second->first <= dueMs) {
            return;
        }
        returns.erase(known->second);
        away.erase(known);
    }
    away.emplace(station.endpoint, returns.emplace(dueMs, station.endpoint));
}

void Rooms::moveTo(const LinkedStation& station, RoomPlace place, uint8_t room,
                   StationTable& table) {
    place.room = room;
    if (place.lastFrameMs - place.movesSinceMs >= LOG_REPEAT_WINDOW_MS || place.movesSaid == 0) {
        place.movesSinceMs = place.lastFrameMs;
        place.movesSaid = 0;
    }
    // Many sources, spoofed ones among them, may each move once: all of them together are
    // bounded too.
    if (place.lastFrameMs - allMovesSinceMs >= LOG_REPEAT_WINDOW_MS) {
        allMovesSinceMs = place.lastFrameMs;
        allMovesSaid = 0;
    }
    const bool said =
        place.movesSaid < MOVES_SAID_PER_MINUTE && allMovesSaid < ALL_MOVES_SAID_PER_MINUTE;
    place.movesSaid += said ? 1 : 0;
    allMovesSaid += said ? 1 : 0;
    table.place(station, place);
    noteAway(station);
    if (said) {
        logWrite(LOG_INFO, "%s moved to %s", named(station).c_str(),
                 directory_->label(room).c_str());
    } else {
        logWriteSummed(MOVES, LOG_INFO, "%s moved to %s", named(station).c_str(),
                       directory_->label(room).c_str());
    }
}

void Rooms::sendUp(Links& links, std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet,
                   uint8_t room, const std::optional<Fich>& fich) const {
    if (!on()) {
        links.sendUp(packet.first(ysf::DATA_LENGTH));
        return;
    }
    for (const auto& link : links.all()) {
        const LinkEntry& entry = link->entry();
        if (roomOfLink(entry.room) != room) {
            continue;
        }
        if (const auto rewritten = withDgId(packet, fich, entry.dgId)) {
            link->sendUp(std::span<const uint8_t>(*rewritten).first(ysf::DATA_LENGTH));
        } else {
            link->sendUp(packet.first(ysf::DATA_LENGTH));
        }
    }
}
