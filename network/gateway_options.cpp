/*
 * Reads the list of numbers out of an options packet, renders its text for printing and builds
 * such a packet. Both readers start from the same helper, which bounds the text and drops its
 * trailing padding. Parsing is all or nothing: one bad token discards the numbers already read.
 */
#include "network/gateway_options.h"

#include <algorithm>
#include <cstring>

#include "network/packets.h"
#include "network/protocol.h"

namespace ysf {

namespace {

constexpr uint8_t MOST_DG_ID = 99;

// The options' bytes as they came, without the padding behind them.
std::span<const uint8_t> optionsOf(std::span<const uint8_t> datagram) {
    // Leaving here keeps the subtraction below from wrapping around. A packet cut short is still
    // read: 20 bytes leave 6 of text.
    if (datagram.size() <= OPTIONS_TEXT_OFFSET) {
        return {};
    }
    auto text = datagram.subspan(OPTIONS_TEXT_OFFSET)
                    .first(std::min(OPTIONS_TEXT_LENGTH, datagram.size() - OPTIONS_TEXT_OFFSET));
    // Only trailing zeros are dropped. One between two numbers stays and makes the parse fail, as
    // a zero is no separator.
    while (!text.empty() && (text.back() == ' ' || text.back() == 0)) {
        text = text.first(text.size() - 1);
    }
    return text;
}

bool isSeparator(uint8_t c) {
    return c == ',' || c == ';' || c == ' ';
}

}  // namespace

std::optional<std::vector<uint8_t>> parseOptionDgIds(std::span<const uint8_t> datagram) {
    const auto text = optionsOf(datagram);
    std::vector<uint8_t> dgIds;
    std::size_t at = 0;
    while (at < text.size()) {
        if (isSeparator(text[at])) {
            ++at;
            continue;
        }
        uint32_t value = 0;
        std::size_t digits = 0;
        for (; at < text.size() && !isSeparator(text[at]); ++at, ++digits) {
            // A third digit is refused before it is added, leading zeros or not: "07" reads as 7,
            // but "007" gives none.
            if (text[at] < '0' || text[at] > '9' || digits == 2) {
                return std::nullopt;
            }
            value = value * 10 + (text[at] - '0');
        }
        if (value > MOST_DG_ID) {
            return std::nullopt;
        }
        // A repeat keeps its first place: "27,92,27" gives 27, 92.
        if (std::find(dgIds.begin(), dgIds.end(), value) == dgIds.end()) {
            dgIds.push_back(static_cast<uint8_t>(value));
        }
    }
    // Blank text or separators alone give none, so a returned list holds at least one number.
    if (dgIds.empty()) {
        return std::nullopt;
    }
    return dgIds;
}

std::string printableOptions(std::span<const uint8_t> datagram) {
    std::string text;
    for (const uint8_t c : optionsOf(datagram)) {
        text += c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '.';
    }
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first);
}

std::vector<uint8_t> makeOptions(const std::string& callsign, const std::string& text) {
    std::vector<uint8_t> packet(OPTIONS_LENGTH, ' ');
    std::memcpy(packet.data(), OPTIONS_TAG, TAG_LENGTH);
    const std::string field = fixedWidth(callsign, CALLSIGN_LENGTH);
    std::memcpy(packet.data() + TAG_LENGTH, field.data(), CALLSIGN_LENGTH);
    const std::string options = fixedWidth(text, OPTIONS_TEXT_LENGTH);
    std::memcpy(packet.data() + OPTIONS_TEXT_OFFSET, options.data(), OPTIONS_TEXT_LENGTH);
    return packet;
}

}  // namespace ysf
