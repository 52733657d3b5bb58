#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "federation/cluster_message.h"
#include "federation/frame_history.h"
#include "network/datagram.h"
#include "policy/access_policy.h"
#include "policy/talk_guard.h"
#include "relay/cluster_floor.h"
#include "relay/cluster_member.h"
#include "relay/floor.h"
#include "relay/frame_paths.h"
#include "relay/linked_station.h"
#include "relay/room_directory.h"
#include "relay/sender.h"
#include "relay/station_table.h"
#include "relay/transmission_tracker.h"

// A station's frames that were held back while another talked: a held-back transmission runs
// as a transmission does, up to a frame with the end bit or a pause of a watchdog period.
struct HeldBackRun {
    bool any = false;
    bool lastEnded = false;
    uint64_t lastMs = 0;

    // Whether a frame held back now starts another held-back transmission.
    bool startsAnother(uint64_t nowMs) const {
        return !any || lastEnded || nowMs - lastMs > ysf::WATCHDOG_MS;
    }
    void frame(uint64_t nowMs, bool endOfTransmission) {
        any = true;
        lastEnded = endOfTransmission;
        lastMs = nowMs;
    }
};

// A data frame on its way in: the datagram, its sender, the room it goes to, with rooms its
// FICH as the rooms read it (none when it did not decode), and what its FICH and data channel
// say, read for every frame (none when the FICH did not decode).
struct FrameArrival {
    const Datagram& datagram;
    Sender sender;
    uint8_t room = 0;
    const std::optional<Fich>* fich = nullptr;
    const FrameRadio* radio = nullptr;
};

// What becomes of a frame, and what the relay needs to act on it.
struct FrameVerdict {
    enum class Kind {
        Relay,
        CameRound,      // a copy of a frame another sender brought first
        Refused,        // by the access lists
        Dropped,        // by a block of the talk time-out, said when it began
        HeldBack,       // another transmission holds the floor
        HeldBackQuiet,  // held back without a word: a block for short takes, or yielding
        BlockedNow,     // held back: this frame began a block for short takes
        Cut,            // by the talk time-out, now
    };
    Kind kind = Kind::Relay;
    // CameRound: who brought it first, and whether it is news to say (a loop in the network).
    SourceKey firstSender;
    bool sayLoop = false;
    // Refused: the refusal, and the radio's own callsign when that, not the network header's,
    // was refused (its 10 bytes with a terminator; empty otherwise).
    AccessPolicy::Refusal refusal;
    std::array<char, ysf::CALLSIGN_LENGTH + 1> refusedRadioCallsign{};
    // Relay: the transmission's change, whether the tracker follows this frame, and, with a
    // bus, the claim on the room's floor it goes to the bus with.
    TransmissionTracker::Change change = TransmissionTracker::Change::None;
    bool tracked = false;
    std::optional<ClusterFloor::Claim> claim;
    // Whether the frame has the end bit.
    bool last = false;
    // HeldBack: whether the frame begins another held-back transmission of its sender.
    bool heldBackAnew = false;
};

// The rules a data frame passes on its way to the stations, and the state they keep: the frames
// of the last second (a copy that came round a loop), the paths of one source, the access
// lists' callsign rules, the talk time-out, this node's floor and the room's under
// SingleTalker (and each sender's held-back transmissions), and the transmission tracker. With
// rooms by DG-ID each room has its floors (this node's, and the one of the nodes) and a tracker
// of its own, made at its first frame. It answers, for each frame, with a verdict; it
// counts, logs and sends nothing, which is the relay's to do.
class FramePath {
  public:
    // The rules of talk that [Network] sets; KeptOut names them in its lines.
    struct Settings {
        bool singleTalker = false;
        uint32_t talkTimeoutSeconds = 180;
        uint32_t blockTimeSeconds = 30;
        uint32_t shortTakesPerMinute = 10;

        bool operator==(const Settings&) const = default;
    };
    explicit FramePath(const Settings& settings);

    // The verdict on `frame` at `nowMs`: `checkRepeats` while links or a bus may bring a frame
    // twice; `cluster` numbers this node's transmissions and knows the other nodes' talkers;
    // `table` tells a far reflector that this room links to and that links to this room.
    FrameVerdict admit(const FrameArrival& frame, const AccessPolicy& policy,
                       ClusterMember& cluster, const StationTable& table, bool checkRepeats,
                       uint64_t nowMs);
    // After a frame it let through was relayed: true when it ended the transmission tracked.
    bool endedBy(const FrameVerdict& verdict, uint8_t room,
                 std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet);

    // The senders that are links' far reflectors now.
    void linkSendersAre(std::vector<Endpoint> senders) { linkSenders = std::move(senders); }
    // The rooms served by DG-ID: each room's tracker names its room in the log, the home
    // room's excepted.
    void roomsAre(const RoomDirectory& directory);
    // Moves the watchdogs; `ended(room, tracker)` for each transmission that one ended.
    template <typename Ended>
    void advance(uint32_t ms, Ended ended) {
        for (auto& [room, talk] : rooms) {
            if (talk.tracker.advance(ms)) {
                ended(room, talk.tracker);
            }
        }
    }
    // Milliseconds until a watchdog ends a transmission; TickTimer::NEVER when none runs.
    uint32_t msToWatchdog() const;
    // Forgets what is over: talk runs and blocks, floor takes, paths.
    void prune(uint64_t nowMs);

    // Each room that had a frame and its tracker, in the order of their numbers.
    template <typename Visit>
    void forEachRoom(Visit visit) const {
        for (const auto& [room, talk] : rooms) {
            visit(room, talk.tracker);
        }
    }
    // The home room's tracker, and a room's.
    const TransmissionTracker& tracker() const { return rooms.at(homeRoom).tracker; }
    const TransmissionTracker& tracker(uint8_t room) const { return talkIn(room).tracker; }
    // A frame relayed and tracked: what its FICH and data channel say of the radio, and how it
    // came, noted in its room's transmission.
    void noteFrame(const FrameArrival& frame, uint64_t nowMs);
    // The radio callsign field of the last frame it let through in the room: who talks, for
    // "Holding back".
    const char* talkerField(uint8_t room) const { return talkIn(room).talkerField.data(); }

  private:
    // What one room keeps of who talks in it.
    struct RoomTalk {
        Floor floor;
        ClusterFloor clusterFloor;
        TransmissionTracker tracker;
        std::array<char, ysf::CALLSIGN_LENGTH + 1> talkerField{};
    };
    RoomTalk& talkIn(uint8_t room);
    // Shared by every room's floor.
    std::shared_ptr<ShortTakes> shortTakes = std::make_shared<ShortTakes>();
    const RoomTalk& talkIn(uint8_t room) const;

    // Whether `sender` is the address a link's far reflector sends from.
    bool isLinkSender(const SourceKey& sender) const;
    // Whether a frame that came first from `first` and again from `copy` came from one far
    // reflector that this room links to and that links to this room: its link's far side is one
    // of the two, and the other is at its address or a station of the table is (its own link to
    // this room). Such copies are the two ways of one link, not a loop.
    bool linkedBothWays(const SourceKey& first, const SourceKey& copy,
                        const StationTable& table) const;
    // The verdict of the floors under SingleTalker; nullopt: they let it through.
    // `claim` is the frame's on the room's floor over the bus; none without a bus.
    std::optional<FrameVerdict::Kind> floorVerdict(const FrameArrival& frame, RoomTalk& talk,
                                                   const SourceKey& path,
                                                   const std::string& callsign,
                                                   const std::optional<ClusterFloor::Claim>& claim,
                                                   bool last, uint64_t nowMs);

    Settings settings;
    FrameHistory frameHistory;
    FramePaths framePaths;
    TalkGuard talkGuard;
    // Each room that had a frame, the home room from the start; at most one a DG-ID.
    std::map<uint8_t, RoomTalk> rooms;
    uint8_t homeRoom = 0;
    // How each room's tracker names it in the log: the home room by nothing.
    std::array<std::string, RoomDirectory::DG_IDS> roomLabels;
    std::vector<Endpoint> linkSenders;
    // Each sender's frames held back of late, by its key.
    std::unordered_map<SourceKey, HeldBackRun, SourceKeyHash> heldBack;
    // The overs refused for the radio's own callsign, by sender, with that callsign: their
    // later frames, which carry none, meet the lists with it until the over ends or falls
    // silent.
    struct RefusedOver {
        std::array<char, ysf::CALLSIGN_LENGTH + 1> callsign{};
        uint64_t lastMs = 0;
    };
    std::unordered_map<SourceKey, RefusedOver, SourceKeyHash> refusedOvers;
    // The refusal of a frame whose over the radio's own callsign refuses, noted in `verdict`.
    bool refusedForRadio(const FrameArrival& frame, const AccessPolicy& policy,
                         FrameVerdict& verdict, uint64_t nowMs);
};
