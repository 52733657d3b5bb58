/*
 * Turns a raw callsign field into text to match or to log. The two matching forms share collect()
 * and differ in the test that ends the run, so they begin at the same byte: "/g4abc-7" gives
 * "G4ABC" in one and "G4ABC-7" in the other. The field needs no closing zero, since each loop
 * stops at CALLSIGN_LENGTH.
 */
#include "policy/callsign_forms.h"

#include <cstdio>

#include "network/protocol.h"

namespace {

bool isSkipped(unsigned char byte) {
    return byte <= ' ' || byte == 0x7F;
}

bool isLetterOrDigit(unsigned char byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= 'a' && byte <= 'z');
}

char upper(unsigned char byte) {
    return static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte);
}

// The callsign's bytes after the skipped ones, as long as `belongs` holds, upper-cased.
template <typename Belongs>
std::string collect(const char* field, Belongs belongs) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(field);
    std::size_t at = 0;
    while (at < ysf::CALLSIGN_LENGTH && !isLetterOrDigit(bytes[at])) {
        ++at;
    }
    std::string callsign;
    for (; at < ysf::CALLSIGN_LENGTH && belongs(bytes[at]); ++at) {
        callsign += upper(bytes[at]);
    }
    return callsign;
}

}  // namespace

std::string normalisedCallsign(const char* field) {
    return collect(field, isLetterOrDigit);
}

std::string receivedCallsign(const char* field) {
    return collect(field, [](unsigned char byte) { return !isSkipped(byte); });
}

std::string quotedField(const char* field) {
    std::string text = "\"";
    for (std::size_t at = 0; at < ysf::CALLSIGN_LENGTH; ++at) {
        const auto byte = static_cast<unsigned char>(field[at]);
        // A quote or backslash is escaped too, so that the field's own bytes cannot look like the
        // closing quote or an escape: '"' becomes \x22.
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
            text += static_cast<char>(byte);
        } else {
            // An escape is four characters and a closing zero, which fits the eight bytes.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            text += escaped;
        }
    }
    return text + "\"";
}
