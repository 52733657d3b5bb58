#include "relay/frame_path.h"

#include <algorithm>
#include <cstring>

#include "network/fich.h"
#include "network/radio_facts.h"
#include "policy/callsign_forms.h"

FramePath::FramePath(const Settings& settings_)
    : settings(settings_), talkGuard(settings.talkTimeoutSeconds, settings.blockTimeSeconds) {
    talkIn(homeRoom);
}

void FramePath::roomsAre(const RoomDirectory& directory) {
    roomLabels = {};
    for (const Room& room : directory.rooms()) {
        if (!directory.isHome(room.dgId)) {
            roomLabels[room.dgId] = directory.label(room.dgId);
        }
    }
    if (directory.home() != homeRoom) {
        rooms.erase(homeRoom);
        homeRoom = directory.home();
    }
    for (auto& [room, talk] : rooms) {
        talk.tracker.logAs(roomLabels[room]);
    }
    talkIn(homeRoom);
}

FramePath::RoomTalk& FramePath::talkIn(uint8_t room) {
    if (const auto at = rooms.find(room); at != rooms.end()) {
        return at->second;
    }
    RoomTalk& talk = rooms
                         .emplace(room, RoomTalk{Floor(settings.shortTakesPerMinute,
                                                       settings.blockTimeSeconds, shortTakes),
                                                 {},
                                                 {},
                                                 {}})
                         .first->second;
    talk.tracker.logAs(roomLabels[room]);
    return talk;
}

const FramePath::RoomTalk& FramePath::talkIn(uint8_t room) const {
    const auto at = rooms.find(room);
    return at != rooms.end() ? at->second : rooms.at(homeRoom);
}

uint32_t FramePath::msToWatchdog() const {
    uint32_t soonest = TickTimer::NEVER;
    for (const auto& [room, talk] : rooms) {
        soonest = std::min(soonest, talk.tracker.msToWatchdog());
    }
    return soonest;
}

FrameVerdict FramePath::admit(const FrameArrival& frame, const AccessPolicy& policy,
                              ClusterMember& cluster, const StationTable& table, bool checkRepeats,
                              uint64_t nowMs) {
    FrameVerdict verdict;
    const auto packet = frame.datagram.buffer();
    const SourceKey& sender = frame.sender.key();
    if (checkRepeats) {
        // With rooms a frame's DG-ID is written anew on its way up a link or into a room: a
        // frame that came round is the same frame whatever DG-ID its FICH now carries.
        std::array<uint8_t, ysf::DATA_LENGTH> withoutFich{};
        std::copy_n(packet.begin(), ysf::DATA_LENGTH, withoutFich.begin());
        if (frame.fich != nullptr) {
            std::fill_n(withoutFich.begin() + ysf::FICH_OFFSET, ysf::FICH_LENGTH, 0);
        }
        if (const auto first = frameHistory.firstSender(withoutFich, sender, nowMs)) {
            verdict.kind = FrameVerdict::Kind::CameRound;
            verdict.firstSender = *first;
            verdict.sayLoop =
                framePaths.sourceOf(*first, nowMs) != framePaths.sourceOf(sender, nowMs);
            if (isLinkSender(*first) || isLinkSender(sender)) {
                framePaths.sameFrame(*first, sender, nowMs);
            }
            if (verdict.sayLoop && linkedBothWays(*first, sender, table)) {
                verdict.sayLoop = false;
            }
            return verdict;
        }
    }
    // Under one talker the transmission holds the floor, whatever path its frames take.
    const SourceKey& path = framePaths.sourceOf(sender, nowMs);
    const char* const source = reinterpret_cast<const char*>(packet.data() + ysf::SOURCE_OFFSET);
    verdict.last = (packet[ysf::CONTROL_OFFSET] & ysf::END_OF_TRANSMISSION_BIT) != 0;
    if (const auto refusal = policy.refuseData(frame.sender.endpoint(), source)) {
        verdict.kind = FrameVerdict::Kind::Refused;
        verdict.refusal = *refusal;
        return verdict;
    }
    if (refusedForRadio(frame, policy, verdict, nowMs)) {
        verdict.kind = FrameVerdict::Kind::Refused;
        return verdict;
    }
    // The form in which the talk guard and the floor know a radio user, so that no variant of
    // the field escapes them.
    const std::string callsign = normalisedCallsign(source);
    const bool fromNode = frame.sender.kind() == Sender::Kind::Node;
    // A node carries many talkers: the talk time-out knows each of them by node and callsign.
    const SourceKey talker =
        fromNode ? cluster.talkerOf(frame.sender.busFrame().node, callsign) : sender;
    if (!talkGuard.admit(talker, callsign, nowMs)) {
        verdict.kind = FrameVerdict::Kind::Dropped;
        return verdict;
    }
    RoomTalk& talk = talkIn(frame.room);
    if (fromNode) {
        const ClusterFrame& message = frame.sender.busFrame();
        verdict.claim =
            ClusterFloor::Claim{message.node, message.transmissionId, message.startedUtcMs};
    } else if (cluster.on()) {
        verdict.claim = cluster.claimOf(*frame.sender.endpoint(), verdict.last, nowMs);
    }
    if (settings.singleTalker) {
        if (const auto held =
                floorVerdict(frame, talk, path, callsign, verdict.claim, verdict.last, nowMs)) {
            verdict.kind = *held;
            if (*held == FrameVerdict::Kind::HeldBack) {
                HeldBackRun& run = heldBack[sender];
                verdict.heldBackAnew = run.startsAnother(nowMs);
                run.frame(nowMs, verdict.last);
            }
            return verdict;
        }
    }
    if (!talkGuard.countTalk(talker, callsign, nowMs)) {
        verdict.kind = FrameVerdict::Kind::Cut;
        return verdict;
    }
    // With one talker, the floor may pass to another source while the silent holder's
    // transmission runs out its watchdog: that transmission ends for the log by its own
    // frames, and the new talker's begins with its first frame after.
    verdict.tracked = !settings.singleTalker || !talk.tracker.heldByOther(path);
    verdict.change = verdict.tracked ? talk.tracker.track(packet, path, nowMs)
                                     : TransmissionTracker::Change::None;
    if (verdict.tracked && frame.fich != nullptr) {
        talk.tracker.noteFich(*frame.fich);
    }
    std::memcpy(talk.talkerField.data(), source, ysf::CALLSIGN_LENGTH);
    return verdict;
}

std::optional<FrameVerdict::Kind> FramePath::floorVerdict(
    const FrameArrival& frame, RoomTalk& talk, const SourceKey& path, const std::string& callsign,
    const std::optional<ClusterFloor::Claim>& claim, bool last, uint64_t nowMs) {
    // Another node's frames were ruled by the floor of their own node; here only the room's.
    if (frame.sender.kind() != Sender::Kind::Node) {
        switch (talk.floor.admit(path, callsign, last, nowMs)) {
            case Floor::Verdict::Relay:
                break;
            case Floor::Verdict::HoldBack:
                return FrameVerdict::Kind::HeldBack;
            case Floor::Verdict::BlockNow:
                return FrameVerdict::Kind::BlockedNow;
            case Floor::Verdict::Blocked:
            case Floor::Verdict::Yield:
                return FrameVerdict::Kind::HeldBackQuiet;
        }
    }
    if (claim && !talk.clusterFloor.admit(*claim, last, nowMs)) {
        return FrameVerdict::Kind::HeldBack;
    }
    return std::nullopt;
}

void FramePath::noteFrame(const FrameArrival& frame, uint64_t nowMs) {
    TransmissionTracker& tracker = talkIn(frame.room).tracker;
    if (frame.radio != nullptr) {
        tracker.noteRadio(frame.radio->facts, frame.radio->fich, nowMs);
        tracker.noteQuality(frame.radio->fich, nowMs);
    } else {
        tracker.noteQuality(std::nullopt, nowMs);
    }
}

bool FramePath::refusedForRadio(const FrameArrival& frame, const AccessPolicy& policy,
                                FrameVerdict& verdict, uint64_t nowMs) {
    const SourceKey& sender = frame.sender.key();
    auto refused = refusedOvers.find(sender);
    if (refused != refusedOvers.end() && nowMs - refused->second.lastMs > ysf::WATCHDOG_MS) {
        refusedOvers.erase(refused);
        refused = refusedOvers.end();
    }
    std::array<char, ysf::CALLSIGN_LENGTH + 1> callsign{};
    const std::optional<std::string>* const keyed =
        frame.radio != nullptr ? &frame.radio->facts.source : nullptr;
    if (keyed != nullptr && *keyed && keyed->value().size() == ysf::CALLSIGN_LENGTH) {
        std::copy_n(keyed->value().begin(), ysf::CALLSIGN_LENGTH, callsign.begin());
    } else if (refused != refusedOvers.end()) {
        callsign = refused->second.callsign;
    } else {
        return false;
    }
    // Asked of the lists in force at every frame: a rule removed meanwhile refuses no more.
    const auto refusal = policy.refuseData(frame.sender.endpoint(), callsign.data());
    if (!refusal || verdict.last) {
        if (refused != refusedOvers.end()) {
            refusedOvers.erase(refused);
        }
    } else {
        refusedOvers.insert_or_assign(sender, RefusedOver{callsign, nowMs});
    }
    if (!refusal) {
        return false;
    }
    verdict.refusal = *refusal;
    verdict.refusedRadioCallsign = callsign;
    return true;
}

bool FramePath::endedBy(const FrameVerdict& verdict, uint8_t room,
                        std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet) {
    return verdict.tracked && talkIn(room).tracker.endIfLast(packet);
}

void FramePath::prune(uint64_t nowMs) {
    std::erase_if(heldBack, [nowMs](const auto& entry) {
        return nowMs - entry.second.lastMs > ysf::WATCHDOG_MS;
    });
    std::erase_if(refusedOvers, [nowMs](const auto& entry) {
        return nowMs - entry.second.lastMs > ysf::WATCHDOG_MS;
    });
    talkGuard.prune(nowMs);
    for (auto& [room, talk] : rooms) {
        talk.floor.prune(nowMs);
    }
    framePaths.prune(nowMs);
}

bool FramePath::isLinkSender(const SourceKey& sender) const {
    return std::find(linkSenders.begin(), linkSenders.end(), sender) != linkSenders.end();
}

bool FramePath::linkedBothWays(const SourceKey& first, const SourceKey& copy,
                               const StationTable& table) const {
    const auto firstEndpoint = first.endpoint();
    const auto copyEndpoint = copy.endpoint();
    if (!firstEndpoint || !copyEndpoint) {
        return false;
    }
    for (const auto& [far, other] :
         {std::pair{&*firstEndpoint, &*copyEndpoint}, {&*copyEndpoint, &*firstEndpoint}}) {
        if (isLinkSender(*far) && (other->address == far->address || table.anyAtAddress(*far))) {
            return true;
        }
    }
    return false;
}
