#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "network/endpoint.h"

// Where a station talks to: the reflector's endpoint.
using Target = Endpoint;

// Reads "HOST[:PORT]" or "[IPV6]:PORT": HOST a dotted IPv4 address, an IPv6 address (bare
// when no port follows) or a name that resolves to either, PORT 1 to 65535 (42000 when
// absent). On failure returns none and says why in `error`.
std::optional<Target> parseTarget(const std::string& text, std::string& error);

// True for 1 to 10 printable ASCII characters without spaces, as a callsign field holds them.
bool isValidCallsign(const std::string& callsign);
