/*
 * Builds and reads packets whose fields sit at fixed offsets. The poll and data builders bring
 * each text to its full width before copying, so the copy never reads past a short one. Most
 * readers take a bare pointer, and their callers must make sure that enough bytes stand behind it;
 * parseStatusReply is given the length and checks it first.
 */
#include "network/packets.h"

#include <cstdio>
#include <cstring>

namespace ysf {

namespace {

// A space is refused like any other byte that is no digit, so numbers must be padded with zeros.
// Overflow is not checked: nine digits always fit in 32 bits, ten may not.
std::optional<uint32_t> parseDigits(const uint8_t* digits, std::size_t length) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (digits[i] < '0' || digits[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (digits[i] - '0');
    }
    return value;
}

}  // namespace

bool hasTag(const uint8_t* packet, const char* tag) {
    return std::memcmp(packet, tag, TAG_LENGTH) == 0;
}

std::string fixedWidth(const std::string& text, std::size_t width) {
    std::string result = text.substr(0, width);
    result.resize(width, ' ');
    return result;
}

std::array<uint8_t, POLL_LENGTH> makePoll(const std::string& callsign) {
    std::array<uint8_t, POLL_LENGTH> poll{};
    std::memcpy(poll.data(), POLL_TAG, TAG_LENGTH);
    const std::string field = fixedWidth(callsign, CALLSIGN_LENGTH);
    std::memcpy(poll.data() + POLL_CALLSIGN_OFFSET, field.data(), CALLSIGN_LENGTH);
    return poll;
}

std::array<uint8_t, DATA_LENGTH> makeDataPacket(const std::string& gateway,
                                                const std::string& source,
                                                const std::string& destination, uint8_t control) {
    std::array<uint8_t, DATA_LENGTH> packet{};
    std::memcpy(packet.data(), DATA_TAG, TAG_LENGTH);
    // One copy writes all three callsigns, which fits only a layout where they lie back to back in
    // this order.
    const std::string fields = fixedWidth(gateway, CALLSIGN_LENGTH) +
                               fixedWidth(source, CALLSIGN_LENGTH) +
                               fixedWidth(destination, CALLSIGN_LENGTH);
    std::memcpy(packet.data() + GATEWAY_OFFSET, fields.data(), fields.size());
    packet[CONTROL_OFFSET] = control;
    return packet;
}

// The texts are raw copies, padding and unprintable bytes included; printableCallsign gives a form
// fit to print.
DataFields readDataFields(const uint8_t* packet) {
    const char* text = reinterpret_cast<const char*>(packet);
    return DataFields{std::string(text + GATEWAY_OFFSET, CALLSIGN_LENGTH),
                      std::string(text + SOURCE_OFFSET, CALLSIGN_LENGTH),
                      std::string(text + DESTINATION_OFFSET, CALLSIGN_LENGTH),
                      (packet[CONTROL_OFFSET] & END_OF_TRANSMISSION_BIT) != 0};
}

std::string printableCallsign(const uint8_t* field) {
    std::string text(CALLSIGN_LENGTH, ' ');
    // A zero byte ends the callsign. What follows it is not shown, and the result keeps its full
    // width in spaces.
    for (std::size_t i = 0; i < CALLSIGN_LENGTH && field[i] != 0; ++i) {
        const bool printable = field[i] >= 0x20 && field[i] <= 0x7E;
        text[i] = printable ? static_cast<char>(field[i]) : '.';
    }
    return text;
}

std::string printableCallsign(const char* field) {
    return printableCallsign(reinterpret_cast<const uint8_t*>(field));
}

// Padding counts: a name with and without its trailing spaces hashes differently, so pass it in
// the same form each time. The sums wrap at 32 bits, which the unsigned type makes well defined.
uint32_t reflectorIdentifier(const std::string& name16) {
    uint32_t hash = 0;
    for (const char c : name16) {
        // Widening a signed char: bytes 0x80 to 0xFF add their value minus 256.
        hash += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
        hash += hash << 10;
        hash ^= hash >> 6;
    }
    hash += hash << 3;
    hash ^= hash >> 11;
    hash += hash << 15;
    return hash % STATUS_IDENTIFIER_MODULUS;
}

std::string makeStatusReply(const std::string& name16, const std::string& description14,
                            uint32_t count) {
    // The text takes 4 + 5 + 16 + 14 + 3 = 42 characters, and snprintf adds a terminating zero
    // that needs room too.
    char reply[STATUS_REPLY_LENGTH + 8];
    // The widths of %05u and %03u are minimums, so the count is capped first: a count of 1000
    // would print four digits and lengthen the reply. A short name or description is padded on the
    // left here, unlike in fixedWidth, so pass both at full width.
    std::snprintf(reply, sizeof reply, "YSFS%05u%16.16s%14.14s%03u", reflectorIdentifier(name16),
                  name16.c_str(), description14.c_str(),
                  count > STATUS_COUNT_MAX ? STATUS_COUNT_MAX : count);
    return reply;
}

std::optional<StatusReply> parseStatusReply(const uint8_t* packet, std::size_t length) {
    // The length is tested before the tag, so that a short packet is never read past its end.
    if (length != STATUS_REPLY_LENGTH || !hasTag(packet, STATUS_TAG)) {
        return std::nullopt;
    }
    const auto identifier =
        parseDigits(packet + STATUS_IDENTIFIER_OFFSET, STATUS_IDENTIFIER_LENGTH);
    const auto count = parseDigits(packet + STATUS_COUNT_OFFSET, STATUS_COUNT_LENGTH);
    if (!identifier || !count) {
        return std::nullopt;
    }
    const char* text = reinterpret_cast<const char*>(packet);
    return StatusReply{*identifier, std::string(text + STATUS_NAME_OFFSET, NAME_LENGTH),
                       std::string(text + STATUS_DESCRIPTION_OFFSET, DESCRIPTION_LENGTH), *count};
}

}  // namespace ysf
