#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "network/fich.h"
#include "network/protocol.h"
#include "network/radio_facts.h"
#include "network/source_key.h"
#include "relay/over_quality_meter.h"
#include "relay/over_radio_facts.h"
#include "status/status_snapshot.h"
#include "support/log.h"
#include "support/tick_timer.h"

// The transmission in progress, told of every data packet relayed and of the time passing.
// A transmission runs while the watchdog runs: a data packet when none runs starts one with
// the packet's gateway, source and destination ("??????????" for a blank field) and logs
// "Received data from ... to ... at ..."; a later packet of the same gateway fills in a field
// that still holds the placeholder and then logs the line again; every data packet restarts
// the watchdog; a packet with the end bit ends the transmission ("Received end of
// transmission"); 1.5 s without data end it ("Network watchdog has expired"). These lines are
// Message lines, but for a room other than the home room, whose lines are Info lines that end
// with the room ("... in room 27 Italia").
class TransmissionTracker {
  public:
    enum class Change { None, Started, FilledIn };

    // Before the packet is relayed: tracks it and restarts the watchdog. The sender of the
    // packet that starts a transmission is its talker; `nowMs` (the loop's clock) its start.
    Change track(std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet, const SourceKey& sender,
                 uint64_t nowMs);
    // After the packet is relayed: ends the transmission when its end bit is set; true then.
    bool endIfLast(std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet);
    // With rooms by DG-ID, after track(): the FICH of the packet tracked, none when it did not
    // decode.
    void noteFich(const std::optional<Fich>& fich);
    // What the FICH of the transmission's packets said so far.
    const TransmissionFich& fich() const { return fich_; }
    // After track(), for a packet whose FICH decoded as `fich`: what its data channel says of
    // the radio, at `nowMs` (the loop's clock).
    void noteRadio(const RadioFacts& facts, const Fich& fich, uint64_t nowMs) {
        radio_.note(facts, fich, nowMs);
    }
    // What the data channel of the transmission's packets said so far.
    const OverRadioFacts& radio() const { return radio_; }
    // After track(): a packet whose FICH is `fich` (none when it did not decode), for the
    // transmission's quality, at `nowMs` (the loop's clock).
    void noteQuality(const std::optional<Fich>& fich, uint64_t nowMs) {
        quality_.frame(fich, nowMs);
    }
    // How well the transmission's packets came through so far.
    const OverQuality& quality() const { return quality_.said(); }
    // Names its room in the log as `roomLabel` ("room 27 Italia"); empty: the home room.
    void logAs(const std::string& roomLabel);
    // Moves the watchdog by the pass's milliseconds; ends the transmission when it expired,
    // and is true then.
    bool advance(uint32_t ms);

    // The transmission in progress or the last one: its fields as received (placeholders
    // included) and when it started on the loop's clock.
    std::string source() const { return {sourceField.data(), ysf::CALLSIGN_LENGTH}; }
    std::string destination() const { return {destinationField.data(), ysf::CALLSIGN_LENGTH}; }
    std::string gateway() const { return {gatewayTag.data(), ysf::CALLSIGN_LENGTH}; }
    uint64_t startedMs() const { return startMs; }
    // When its last tracked packet came, on the loop's clock.
    uint64_t lastPacketMs() const { return lastMs; }

    bool inProgress() const { return watchdog.isRunning(); }
    // Milliseconds until the watchdog ends the transmission; TickTimer::NEVER when none runs.
    uint32_t msToWatchdog() const { return watchdog.ticksToExpiry(); }
    // Who started the transmission in progress or the last one.
    const SourceKey& talkerKey() const { return talker; }
    // True while a transmission is in progress that another sender started.
    bool heldByOther(const SourceKey& sender) const { return inProgress() && sender != talker; }

  private:
    using Field = std::array<char, ysf::CALLSIGN_LENGTH + 1>;

    void start(std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet);
    bool fillIn(std::span<const uint8_t, ysf::RECEIVE_CAPACITY> packet);
    void logReceivedData() const;
    void logEnd(const char* what) const;
    uint32_t level() const { return roomSuffix.empty() ? LOG_MESSAGE : LOG_INFO; }

    // Each field holds 10 bytes as they came, with a terminator behind them.
    Field gatewayTag{};
    Field sourceField{};
    Field destinationField{};
    uint64_t startMs = 0;
    uint64_t lastMs = 0;
    SourceKey talker;
    TransmissionFich fich_;
    OverRadioFacts radio_;
    OverQualityMeter quality_;
    // " in room 27 Italia", or empty for the home room.
    std::string roomSuffix;
    TickTimer watchdog{1000, ysf::WATCHDOG_MS / 1000, ysf::WATCHDOG_MS % 1000};
};
