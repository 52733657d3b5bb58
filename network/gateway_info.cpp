/*
 * Turns a gateway's information packet into trimmed texts and two numeric frequencies, or into
 * nothing. The check of the whole packet comes first, so the later reads at fixed offsets stay in
 * bounds and meet only printable ASCII. The fields are then checked one by one as trimmed text,
 * before either frequency is converted.
 */
#include "network/gateway_info.h"

#include <algorithm>
#include <cstring>

#include "support/text_trim.h"

namespace ysf {

namespace {

struct Field {
    std::size_t offset;
    std::size_t length;
};
// Each field starts where the one before it ends: 4 + 10 = 14, 14 + 9 = 23. The last ends at 77,
// so the three bytes of filler are never read.
constexpr Field CALLSIGN{4, 10};
constexpr Field RECEIVE{14, 9};
constexpr Field TRANSMIT{23, 9};
constexpr Field LOCATOR{32, 6};
constexpr Field NAME{38, 20};
constexpr Field TYPE{58, 12};
constexpr Field ID{70, 7};

// A field without the spaces that pad it.
std::string fieldText(std::span<const uint8_t> datagram, Field field) {
    return trimmed(std::string_view(reinterpret_cast<const char*>(datagram.data() + field.offset),
                                    field.length));
}

// An empty text passes, so a blank id or locator is accepted; the required fields need their own
// test for empty.
bool all(const std::string& text, bool (*allowed)(char)) {
    return std::all_of(text.begin(), text.end(), allowed);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLetterOrDigit(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::optional<GatewayInfo> parseGatewayInfo(std::span<const uint8_t> datagram) {
    if (datagram.size() != INFO_LENGTH || std::memcmp(datagram.data(), INFO_TAG, 4) != 0 ||
        !std::all_of(datagram.begin(), datagram.end(),
                     [](uint8_t byte) { return byte >= 0x20 && byte < 0x7F; })) {
        return std::nullopt;
    }
    GatewayInfo info;
    info.callsign = fieldText(datagram, CALLSIGN);
    const std::string receive = fieldText(datagram, RECEIVE);
    const std::string transmit = fieldText(datagram, TRANSMIT);
    info.locator = fieldText(datagram, LOCATOR);
    info.name = fieldText(datagram, NAME);
    info.type = fieldText(datagram, TYPE);
    info.id = fieldText(datagram, ID);
    if (info.callsign.empty() || receive.empty() || transmit.empty() || !all(receive, isDigit) ||
        !all(transmit, isDigit) || !all(info.id, isDigit) || !all(info.locator, isLetterOrDigit)) {
        return std::nullopt;
    }
    // Both texts are known here to be non-empty and all digits, so std::stoull finds a number to
    // convert.
    info.receiveHz = std::stoull(receive);
    info.transmitHz = std::stoull(transmit);
    return info;
}

}  // namespace ysf
