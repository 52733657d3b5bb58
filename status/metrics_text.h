#pragma once

#include <string>

#include "status/status_snapshot.h"

// The Prometheus text exposition of a snapshot: names prefixed tarnwell_, no callsign or
// address labels, so the number of series never grows with the stations.
std::string metricsText(const StatusSnapshot& snapshot);
