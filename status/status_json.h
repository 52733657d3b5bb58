#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/host_figures.h"
#include "platform/own_process.h"
#include "status/status_snapshot.h"

// The JSON of the status API, schema 4 (docs/status-api.md). Addresses and ports appear only
// when `showAddresses` is set; times are ISO 8601 UTC with milliseconds.

// "2026-12-21T10:14:22.123Z".
std::string isoTime(int64_t utcMs);
// The UTC milliseconds of text that isoTime() wrote; none for anything else.
std::optional<int64_t> parseIsoTime(const std::string& text);
// The text fields of what the radio said of an over, by the keys of their JSON: one table for
// writing them and for reading them back.
struct RadioTextField {
    const char* key;
    std::optional<std::string> OverRadio::*field;
};
inline constexpr RadioTextField RADIO_TEXT_FIELDS[] = {
    {"source", &OverRadio::source},
    {"destination", &OverRadio::destination},
    {"downlink", &OverRadio::downlink},
    {"uplink", &OverRadio::uplink},
    {"radio_id", &OverRadio::radioId},
    {"model", &OverRadio::model},
    {"model_sureness", &OverRadio::modelSureness}};
// The counts of an over's quality as the API and the history file name them; its jitter is
// "jitter_ms" beside them.
struct QualityCountField {
    const char* key;
    uint64_t OverQuality::*field;
};
inline constexpr QualityCountField QUALITY_COUNT_FIELDS[] = {
    {"expected", &OverQuality::expected},   {"received", &OverQuality::received},
    {"lost", &OverQuality::lost},           {"out_of_order", &OverQuality::outOfOrder},
    {"seen_twice", &OverQuality::repeated}, {"fich_failed", &OverQuality::fichFailed}};
// A transmission as the API shows it, its callsign fields trimmed.
nlohmann::json transmissionJson(const TransmissionStatus& transmission);

nlohmann::json statusJson(const StatusSnapshot& snapshot, bool showAddresses);
nlohmann::json eventJson(const StatusEvent& event, bool showAddresses);

// What the API tells of the system at the moment it serves: this process's CPU time, memory
// and open files, and the host's figures when they are to be shown; null for what cannot be
// read.
nlohmann::json systemJson(const std::optional<platform::OwnProcess>& process,
                          const std::optional<platform::HostFigures>& host);

// Text of a document: callsign bytes that are no valid UTF-8 are replaced, never thrown over.
std::string jsonText(const nlohmann::json& document);
