#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "network/endpoint.h"
#include "network/gateway_info.h"
#include "network/protocol.h"
#include "status/status_snapshot.h"

// The ICMP errors that datagrams to a station caused: when the last two were noted.
struct DeliveryErrors {
    uint64_t earlierMs = 0;
    uint64_t lastMs = 0;
    uint32_t noted = 0;
};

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

// One linked repeater or gateway, known by the exact pair of address and port it sends from.
// The callsign is the 10 bytes of its first poll, as they came, with a terminator behind them.
// It is linked until the loop's clock reaches `linkDeadlineMs`, 60 s after its last poll.
struct LinkedStation {
    std::array<char, ysf::CALLSIGN_LENGTH + 1> callsign{};
    Endpoint endpoint;
    uint64_t linkedMs = 0;
    uint64_t lastPollMs = 0;
    uint64_t linkDeadlineMs = 0;
    // Rank in the order of first polls: lower means linked earlier.
    uint64_t sequence = 0;
    // Polls received, the first included.
    uint32_t polls = 0;
    // Whether a data frame of it was ever relayed: a station that has talked keeps its place in
    // a full table.
    mutable bool talked = false;
    // The latest well-formed YSFI packet of it, if any.
    mutable std::optional<ysf::GatewayInfo> info;
    mutable DeliveryErrors deliveryErrors;
    mutable HeldBackRun heldBack;
    // What the status shows of it but its last poll, made once: a snapshot of thousands of
    // stations then costs a copy each. Dropped when its info changes.
    mutable std::shared_ptr<const StationStatus> status;
};
