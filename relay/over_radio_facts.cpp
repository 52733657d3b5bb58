#include "relay/over_radio_facts.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "network/mic_e_position.h"

namespace {

// `field` without its trailing spaces; none when nothing is left.
std::optional<std::string> keyed(const std::optional<std::string>& field) {
    if (!field) {
        return std::nullopt;
    }
    const std::size_t end = field->find_last_not_of(' ');
    if (end == std::string::npos) {
        return std::nullopt;
    }
    return field->substr(0, end + 1);
}

void keep(std::optional<std::string>& kept, const std::optional<std::string>& field) {
    if (auto text = keyed(field)) {
        kept = std::move(text);
    }
}

}  // namespace

void OverRadioFacts::note(const RadioFacts& facts, const Fich& fich, uint64_t nowMs) {
    radio.unitsFailed += facts.unitsFailed;
    const bool decoded = facts.destination || facts.source || facts.downlink || facts.uplink ||
                         facts.remarks12 || facts.remarks34 || facts.dataFirst || facts.dataSecond;
    anyDecoded = anyDecoded || decoded;
    keep(radio.source, facts.source);
    keep(radio.destination, facts.destination);
    keep(radio.downlink, facts.downlink);
    keep(radio.uplink, facts.uplink);
    keep(radio.radioId, callerRadioId(facts, fich));
    if (facts.dataFirst) {
        if (const auto block = shortDataBlockOf(*facts.dataFirst)) {
            noteModel(block->radioType);
        }
    }
    if (facts.dataSecond && firstHalf) {
        std::array<uint8_t, 20> bytes{};
        std::copy(firstHalf->begin(), firstHalf->end(), bytes.begin());
        std::copy(facts.dataSecond->begin(), facts.dataSecond->end(), bytes.begin() + 10);
        if (const auto block = dataBlockOf(bytes)) {
            noteModel(block->radioType);
            if (const auto position = micEPositionOf(*block)) {
                radio.position =
                    OverRadio::Position{position->latitude, position->longitude,
                                        static_cast<int64_t>(nowMs), position->digitsLeftOut};
            }
        }
    }
    firstHalf = facts.dataFirst;
}

void OverRadioFacts::noteModel(uint8_t radioType) {
    if (const auto model = radioModelOf(radioType)) {
        radio.model = model->name;
        radio.modelSureness = model->sureness;
        return;
    }
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", radioType);
    radio.model = code;
    radio.modelSureness = "unknown";
}

std::optional<OverRadio> OverRadioFacts::said(const LoopUtcClock& clock) const {
    if (!anyDecoded && radio.unitsFailed == 0) {
        return std::nullopt;
    }
    OverRadio told = radio;
    if (told.position) {
        told.position->atMs = clock.utcMs(static_cast<uint64_t>(told.position->atMs));
    }
    return told;
}
