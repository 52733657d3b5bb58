/*
 * Every change to a station's place here works on a copy of its RoomPlace, which is then written
 * back whole through StationTable::place(), so the table can count it. There is a directory only
 * once roomsAre() has run; until then the other calls leave the table alone. Stations out of their
 * home room are also noted by endpoint in `away`, from which only returnIfDue() takes them, so the
 * set may hold stations that are home again or gone.
 */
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
    // The new directory comes first, as the loop asks it where each old room and home now leads.
    directory_.emplace(std::move(rooms), settings.home);
    for (const LinkedStation& station : table) {
        RoomPlace place = station.place;
        place.home = directory_->roomOf(place.home);
        place.room = directory_->roomOf(place.room);
        table.place(station, place);
        // Reads the place just written: `station` is the table's own record, not a copy, so
        // noteAway() sees the new room and home.
        noteAway(station);
    }
}

void Rooms::linked(const LinkedStation& station, StationTable& table) {
    if (!on()) {
        return;
    }
    RoomPlace place;
    place.room = place.home = directory_->home();
    table.place(station, place);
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
    RoomPlace place = station.place;
    // An over ends with its end bit or, if that frame was lost, with a silence longer than the
    // watchdog. Either lets the next frame choose a room again.
    if (place.overEnded || nowMs - place.lastFrameMs > ysf::WATCHDOG_MS) {
        place.placedThisOver = false;
    }
    uint8_t room = place.room;
    // Say the station is in room 10 and the first frame of its over does not decode: that frame
    // goes to 10 and the over stays unplaced. If the second decodes with the DG-ID of room 20, the
    // station moves there, and later frames of the over stay in 20 whatever they carry.
    if (!place.placedThisOver && fich) {
        place.placedThisOver = true;
        room = directory_->roomOf(fich->dgId);
    }
    // Set after the check above, so the frame with the end bit still belongs to its own over and
    // only the next one starts another.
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
        // The set keeps the DG-IDs as sent, not the rooms they lead to, and roomsAre() leaves it
        // as it is.
        place.listens.set(dgId);
        const uint8_t room = directory_->roomOf(dgId);
        rooms += (rooms.empty() ? "" : ", ") + directory_->label(room);
    }
    place.home = directory_->roomOf(dgIds->front());
    logWriteLimited(LOG_INFO, "%s listens to %s", named(station).c_str(), rooms.c_str());
    // The first is its home, where it is now: said by the line above.
    place.room = place.home;
    table.place(station, place);
    noteAway(station);
}

void Rooms::returnIfDue(uint32_t ms, uint64_t nowMs, StationTable& table) {
    // The timer is asked first so that it gets the passed time on every call, with rooms or
    // without. A return time of 0 leaves stations where they are.
    if (!lookTimer.due(ms) || !on() || settings.returnAfterSeconds == 0) {
        return;
    }
    // Widened before multiplying: in 32 bits, more than 4,294,967 seconds would wrap.
    const uint64_t returnAfterMs = uint64_t{settings.returnAfterSeconds} * 1000;
    for (auto at = away.begin(); at != away.end();) {
        const LinkedStation* const station = table.find(*at);
        // The endpoint is looked up afresh, so one that has unlinked, or went home by talking or
        // by its options, is just dropped from the set.
        if (station == nullptr || station->place.room == station->place.home) {
            at = away.erase(at);
        } else if (nowMs - station->place.lastFrameMs >= returnAfterMs) {
            at = away.erase(at);
            logWrite(LOG_INFO, "%s is back in %s after %u s without a frame",
                     named(*station).c_str(), directory_->label(station->place.home).c_str(),
                     settings.returnAfterSeconds);
            RoomPlace place = station->place;
            place.room = place.home;
            table.place(*station, place);
        } else {
            ++at;
        }
    }
}

void Rooms::noteAway(const LinkedStation& station) {
    if (station.place.room != station.place.home) {
        away.insert(station.endpoint);
    }
}

// `place` brings the caller's other changes, such as the time of the frame, so one write stores
// them together with the room.
void Rooms::moveTo(const LinkedStation& station, RoomPlace place, uint8_t room,
                   StationTable& table) {
    place.room = room;
    table.place(station, place);
    noteAway(station);
    logWriteSummed(MOVES, LOG_INFO, "%s moved to %s", named(station).c_str(),
                   directory_->label(room).c_str());
}
