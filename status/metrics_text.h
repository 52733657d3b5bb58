#pragma once

#include <optional>
#include <string>

#include "platform/own_process.h"
#include "status/status_snapshot.h"

// The Prometheus text exposition of a snapshot: names prefixed tarnwell_, no callsign or
// address labels, so the number of series never grows with the stations; with `process`, also
// the standard process_ metrics.
std::string metricsText(const StatusSnapshot& snapshot,
                        const std::optional<platform::OwnProcess>& process = std::nullopt);
