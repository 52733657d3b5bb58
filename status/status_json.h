#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "status/status_snapshot.h"

// The JSON of the status API, schema 3 (docs/status-api.md). Addresses and ports appear only
// when `showAddresses` is set; times are ISO 8601 UTC with milliseconds.

// "2026-12-21T10:14:22.123Z".
std::string isoTime(int64_t utcMs);
// The UTC milliseconds of text that isoTime() wrote; none for anything else.
std::optional<int64_t> parseIsoTime(const std::string& text);
// A transmission as the API shows it, its callsign fields trimmed.
nlohmann::json transmissionJson(const TransmissionStatus& transmission);

nlohmann::json statusJson(const StatusSnapshot& snapshot, bool showAddresses);
nlohmann::json eventJson(const StatusEvent& event, bool showAddresses);

// Text of a document: callsign bytes that are no valid UTF-8 are replaced, never thrown over.
std::string jsonText(const nlohmann::json& document);
