#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "network/gateway_info.h"

// What the status side may know of the reflector, as the loop saw it at one moment. The loop
// builds a new one and publishes it whole; readers on other threads only ever read one.
// Times are UTC milliseconds since 1970.

enum class AddressFamily : uint8_t { Unknown, Ipv4, Ipv6 };
// "ipv4" or "ipv6", as the status names them; empty for Unknown.
constexpr std::string_view familyName(AddressFamily family) {
    return family == AddressFamily::Ipv4 ? "ipv4" : family == AddressFamily::Ipv6 ? "ipv6" : "";
}

// A table of thousands makes a row of each, so the fields stand in the order that packs them.
// How a gateway's last overs came through: how many, their frames expected and lost, and the
// mean of their arrival jitter.
struct GatewayQuality {
    uint32_t overs = 0;
    uint64_t expected = 0;
    uint64_t lost = 0;
    double jitterMs = 0;

    bool operator==(const GatewayQuality&) const = default;
};

struct StationStatus {
    // A short hash of the station's address and port under a key of this run: the same for
    // the station while the reflector runs, and no way back to the address.
    std::string id;
    std::string callsign;  // as logged, trimmed
    int64_t linkedSinceMs = 0;
    int64_t lastPollMs = 0;
    std::string address;  // dotted for IPv4, RFC 5952 text for IPv6
    // What the gateway told of itself (YSFI); none until it has.
    std::shared_ptr<const ysf::GatewayInfo> info;
    uint32_t port = 0;
    // Shown even when the address is not.
    AddressFamily family = AddressFamily::Unknown;
    // With rooms by DG-ID: the room it is in, and the DG-IDs it listens to by its options.
    std::optional<uint8_t> room;
    std::vector<uint8_t> listens;
    // How its last overs came through; null before its first over ended.
    std::shared_ptr<const GatewayQuality> recentOvers;
};

// What the FICH of a transmission's frames said, with rooms by DG-ID: of its last frame whose
// FICH decoded, the data type (DT 0-3), the call mode (CM 0-3) and the deviation; and how many
// of its frames had a FICH that did not decode.
struct TransmissionFich {
    uint8_t dataType = 0;
    uint8_t callMode = 0;
    bool narrow = false;
    bool decoded = false;
    uint64_t failed = 0;
};

// What the radio's data channel said of an over, where its frames gave it; none of it when they
// did not. Texts as keyed, trailing spaces trimmed; a field of spaces (no node between, say) is
// left out.
struct OverRadio {
    std::optional<std::string> source;
    std::optional<std::string> destination;
    std::optional<std::string> downlink;
    std::optional<std::string> uplink;
    // The caller's own radio ID.
    std::optional<std::string> radioId;
    // The radio model its data block names, or the type's hex code ("0x2A") when that is not
    // known; and how sure the model is ("published", "one source", "inferred"; "unknown" for a
    // hex code).
    std::optional<std::string> model;
    std::optional<std::string> modelSureness;
    struct Position {
        double latitude = 0;   // degrees, north positive
        double longitude = 0;  // degrees, east positive
        int64_t atMs = 0;      // when it was heard
        // Latitude digits the radio left out for ambiguity.
        uint8_t digitsLeftOut = 0;

        bool operator==(const Position&) const = default;
    };
    // The last position heard in the over.
    std::optional<Position> position;
    // Data channel units of its frames that did not decode.
    uint64_t unitsFailed = 0;

    bool operator==(const OverRadio&) const = default;
};

// How well an over came through, from its relayed frames: a frame of the air lasts 100 ms and
// numbers itself (FN, 0 to FT, cycling). Frames received (repeats included), lost (numbers left
// out, and silences beyond 100 ms where the number cannot tell), out of order (a number behind
// one already heard, which then fills its gap), seen twice (the number of the frame just
// before, again at once); expected is what came once or never; the arrival jitter is RFC 3550's
// interarrival jitter against 100 ms a frame; frames whose FICH did not decode.
struct OverQuality {
    uint64_t expected = 0;
    uint64_t received = 0;
    uint64_t lost = 0;
    uint64_t outOfOrder = 0;
    uint64_t repeated = 0;
    uint64_t fichFailed = 0;
    double jitterMs = 0;

    bool operator==(const OverQuality&) const = default;
};

struct TransmissionStatus {
    // The callsign fields as received, placeholders included.
    std::string source;
    std::string destination;
    std::string gateway;
    int64_t startedMs = 0;
    int64_t durationMs = 0;
    // "end" or "watchdog" once it ended; empty while it is in progress.
    std::string endedBy;
    // Unique among the transmissions of this run and of the runs before it.
    std::string id;
    // With rooms by DG-ID: the room it was relayed in, and what its FICH said.
    std::optional<uint8_t> room = std::nullopt;
    std::optional<TransmissionFich> fich = std::nullopt;
    // "talk_timeout" when the talk time-out cut it off; else empty.
    std::string cutBy = {};
    // What the radio said of it, once a frame's data channel decoded.
    std::optional<OverRadio> radio = std::nullopt;
    // How well it came through; none in a history of a run before it was measured.
    std::optional<OverQuality> quality = std::nullopt;
};

// Why a datagram was refused, for the counts by reason; the names are the metrics' labels.
enum class RefusalReason : std::size_t { BlockList, AllowList, TableFull, PerAddress, LinkChurn };
inline constexpr const char* REFUSAL_REASON_NAMES[] = {"block_list", "allow_list", "table_full",
                                                       "per_address", "link_churn"};
inline constexpr std::size_t REFUSAL_REASONS = std::size(REFUSAL_REASON_NAMES);

// Counts since start-up, for the API and the metrics.
struct CounterValues {
    uint64_t pollsReceived = 0;
    uint64_t unlinksReceived = 0;
    uint64_t dataReceived = 0;
    uint64_t statusRequests = 0;
    uint64_t otherReceived = 0;
    uint64_t framesRelayed = 0;
    uint64_t datagramsSent = 0;
    uint64_t sendErrors = 0;
    uint64_t pollsSent = 0;
    uint64_t transmissions = 0;
    uint64_t transmissionMs = 0;
    uint64_t watchdogExpiries = 0;
    uint64_t refused = 0;
    // The same, by reason.
    uint64_t refusedBy[REFUSAL_REASONS] = {};
    uint64_t rateLimited = 0;
    uint64_t talkTimeouts = 0;
    uint64_t framesHeldBack = 0;
    uint64_t unreachable = 0;
    // Datagrams the sender threads could not send in time: late (waited more than 500 ms) and
    // kept from a full queue.
    uint64_t datagramsDroppedLate = 0;
    uint64_t datagramsDroppedQueueFull = 0;
};

// Observations counted by the upper bounds `Bounds`, for a Prometheus histogram.
template <const auto& Bounds>
struct Histogram {
    static constexpr const auto& BOUNDS = Bounds;
    static constexpr std::size_t BUCKETS = std::size(Bounds);
    // counts[i] observations were at most BOUNDS[i] (not cumulative); the rest were more.
    uint64_t counts[BUCKETS + 1] = {};
    uint64_t total = 0;
    double sum = 0;

    void observe(double value) {
        std::size_t bucket = 0;
        while (bucket < BUCKETS && value > BOUNDS[bucket]) {
            ++bucket;
        }
        ++counts[bucket];
        ++total;
        sum += value;
    }
};

// How long the fan-out of one frame to every linked station took, in seconds.
inline constexpr double FAN_OUT_BOUNDS_SECONDS[] = {0.0001, 0.0005, 0.001, 0.0025, 0.005,
                                                    0.01,   0.025,  0.05,  0.1,    0.25};
using FanOutHistogram = Histogram<FAN_OUT_BOUNDS_SECONDS>;
// Of every over that ended: its arrival jitter in milliseconds, and the share of its frames
// lost.
inline constexpr double OVER_JITTER_BOUNDS_MS[] = {1, 2, 5, 10, 20, 50, 100, 200, 500};
inline constexpr double OVER_LOSS_BOUNDS[] = {0, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5};
struct OverHistograms {
    Histogram<OVER_JITTER_BOUNDS_MS> jitterMs;
    Histogram<OVER_LOSS_BOUNDS> lossShare;
    // The overs whose radio named its model, by model ("0x2A" for a type no source names), and
    // those whose radio did not.
    std::map<std::string, uint64_t> byRadioModel;
    uint64_t withoutRadioModel = 0;
};

// A station's poll as the "polls" event tells it: the station's id and when it polled.
struct StationPoll {
    std::string id;
    int64_t atMs = 0;
};

// One line of history: "link", "unlink", "expire", "unreachable", "tx_start", "tx_update",
// "tx_end", or what the limits kept out: "refused", "rate_limited", "talk_timeout",
// "held_back"; or "datagrams_dropped", at most once a second while the sender threads fall
// behind; or "polls", at most once a second, the stations that polled since the last one.
struct StatusEvent {
    uint64_t sequence = 0;
    std::string type;
    int64_t timeMs = 0;
    // The station of a link, unlink, expiry or removal, or the source that was kept out (its
    // callsign empty when it sent none).
    std::optional<StationStatus> station;
    // The transmission of a tx_ event.
    std::optional<TransmissionStatus> transmission;
    // Of a refusal: the rule that refused (empty when none did, as for a cap) and why, in words
    // that name no file of the server; and why as the log says it, for readers who may see
    // addresses.
    std::string rule;
    std::string reason;
    std::string reasonAsLogged;
    // The radio callsign of the frame that was cut or held back, and of the one who talks.
    std::string source;
    std::string talker;
    // Of "datagrams_dropped" (reason "late" or "queue_full"): how many datagrams, and of how
    // many frames, since the last such event.
    uint64_t datagrams = 0;
    uint64_t frames = 0;
    // Of "polls": each station that polled, its latest poll.
    std::vector<StationPoll> polls;
};

// A link of this room to another reflector.
struct LinkStatus {
    std::string name;
    std::string where;  // "HOST:PORT" as configured; empty unless addresses are shown
    bool up = false;
    bool receiveOnly = false;
    std::optional<uint64_t> roundTripUs;
    uint64_t framesIn = 0;
    uint64_t framesOut = 0;
};

// A station of another node of the room, as that node told of it.
struct RoomStation {
    std::string callsign;  // trimmed, as logged
    std::string id;        // that node's id of the station
    int64_t linkedSinceMs = 0;
};

// Another node of the room: what it last told of its stations, shared by the snapshots until
// it tells anew, and when it was last heard from.
struct NodeStatus {
    std::string name;
    int64_t lastSeenMs = 0;
    std::shared_ptr<const std::vector<RoomStation>> stations;
    // Its stations: more than listed when its list was cut to fit a message.
    uint64_t stationCount = 0;
};

// This node's place in a room spread over nodes.
struct ClusterStatus {
    std::string room;
    std::string node;
    // "connecting", "unreachable", "connected" or "lost".
    std::string state;
    // The stations of the whole room, this node's included.
    uint64_t roomStations = 0;
    uint64_t framesOut = 0;
    uint64_t framesIn = 0;
    uint64_t droppedOut = 0;
    uint64_t droppedIn = 0;
    uint64_t rejected = 0;
    uint64_t duplicates = 0;
    // The other nodes heard from in the last 30 s, by name.
    std::vector<NodeStatus> nodes;
};

// One room of rooms by DG-ID: its stations here (those in it, and those that only listen to it
// by their options), its transmissions, the one in progress and its last heard, newest first.
struct RoomStatus {
    uint8_t number = 0;
    bool home = false;
    std::string name;
    std::string description;
    uint32_t stations = 0;
    uint32_t listeners = 0;
    // Transmissions started in it since the start.
    uint64_t transmissions = 0;
    std::optional<TransmissionStatus> transmission;
    std::vector<TransmissionStatus> lastHeard;
    // Its own UDP port; 0: none.
    uint16_t port = 0;
};

// With rooms by DG-ID, a linked station whose place is not what a gateway gets when it links
// (another room, its own home, rooms it listens to): kept in the history file, so that the
// station gets it back when it links again after a restart. Never shown by the API.
struct StationPlace {
    // The station's callsign field as it came (10 bytes) and "ADDRESS:PORT".
    std::string callsign;
    std::string endpoint;
    uint8_t room = 0;
    uint8_t home = 0;
    std::vector<uint8_t> listens;

    bool operator==(const StationPlace&) const = default;
};

struct StatusSnapshot {
    // For the page: a link for each callsign, "%s" standing for it; empty for none.
    std::string callsignLinks;
    std::string name;
    std::string description;
    uint32_t identifier = 0;
    std::string version;
    // The build's `git describe`, or the package's version.
    std::string build;
    int64_t startedMs = 0;
    int64_t takenMs = 0;
    // The linked stations in table order. The list is shared by the snapshots that follow
    // while no station links, goes or changes its info, and each row by the lists that follow
    // while its station stays as it was, so that a snapshot of thousands of stations costs
    // little; their last polls now are in lastPollMs, by index, and station() puts the two
    // together.
    using StationRows = std::vector<std::shared_ptr<const StationStatus>>;
    std::shared_ptr<const StationRows> stations = std::make_shared<const StationRows>();
    std::vector<int64_t> lastPollMs;
    StationStatus station(std::size_t index) const {
        StationStatus status = *(*stations)[index];
        if (index < lastPollMs.size()) {
            status.lastPollMs = lastPollMs[index];
        }
        return status;
    }
    // The home room's transmission in progress (with rooms by DG-ID the other rooms' are in
    // `rooms`), and the last heard of every room, newest first.
    std::optional<TransmissionStatus> transmission;
    std::vector<TransmissionStatus> lastHeard;
    // With rooms by DG-ID, each room in the order of their numbers.
    std::optional<std::vector<RoomStatus>> rooms;
    CounterValues counters;
    FanOutHistogram fanOut;
    OverHistograms overs;
    uint32_t linkedStations = 0;
    std::vector<LinkStatus> links;
    // With the room spread over nodes.
    std::optional<ClusterStatus> cluster;
    // The last refusals, talk time-outs and held-back transmissions, newest first.
    std::vector<StatusEvent> keptOut;
    // With rooms by DG-ID, shared by the snapshots until a station moves, links or goes.
    std::shared_ptr<const std::vector<StationPlace>> places;
};
