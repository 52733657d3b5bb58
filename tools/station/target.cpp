/*
 * Turns operator text into a network target by splitting host from port, checking the port, then
 * resolving the host last, so malformed text fails before any lookup; a separate check vets
 * callsigns.
 */
#include "tools/station/target.h"

#include <cstdlib>

#include "network/protocol.h"
#include "platform/name_lookup.h"

std::optional<Target> parseTarget(const std::string& text, std::string& error) {
    // "[2001:db8::1]:42000" or "[::1]"; a bare IPv6 literal has no port.
    std::string host = text;
    std::size_t colon = std::string::npos;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || (close + 1 < text.size() && text[close + 1] != ':')) {
            error = "bad host '" + text + "': write an IPv6 address as [ADDRESS]:PORT";
            return std::nullopt;
        }
        host = text.substr(1, close - 1);
        // For "[::1]:42000" close is 4, so host is "::1" and colon is 5; "[::1]" leaves colon at
        // npos and keeps the default port.
        colon = close + 1 < text.size() ? close + 1 : std::string::npos;
    } else if (text.find(':') == text.rfind(':')) {
        // Reached with one colon or none, since both searches then agree; two or more fall
        // through, keeping the whole text as a bare IPv6 host.
        colon = text.rfind(':');
        host = colon == std::string::npos ? text : text.substr(0, colon);
    }
    Target target{{}, ysf::DEFAULT_PORT};
    if (colon != std::string::npos) {
        const std::string portText = text.substr(colon + 1);
        char* end = nullptr;
        const long port = std::strtol(portText.c_str(), &end, 10);
        // Trailing characters stop strtol before the terminator, and overflow saturates outside
        // the range, so both are rejected.
        if (portText.empty() || *end != '\0' || port < 1 || port > 65535) {
            error = "bad port '" + portText + "': give a number from 1 to 65535";
            return std::nullopt;
        }
        target.port = static_cast<uint32_t>(port);
    }
    // Catches "", "[]" and ":42000".
    if (host.empty()) {
        error = "no host given";
        return std::nullopt;
    }
    const auto address = platform::resolveHost(host);
    if (!address) {
        error = "bad host '" + host + "': not an IP address or a name that resolves to one";
        return std::nullopt;
    }
    target.address = *address;
    return target;
}

bool isValidCallsign(const std::string& callsign) {
    if (callsign.empty() || callsign.size() > ysf::CALLSIGN_LENGTH) {
        return false;
    }
    for (const char c : callsign) {
        // Bytes above 127 fail whether char is signed (negative) or unsigned (above '~').
        if (c <= ' ' || c > '~') {
            return false;
        }
    }
    return true;
}
