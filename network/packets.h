#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "network/protocol.h"

// Building and reading the reflector's packets: pure functions over bytes.
namespace ysf {

// True when the first four bytes of `packet` are `tag` (case matters).
bool hasTag(const uint8_t* packet, const char* tag);

// `text` cut to `width` characters or padded with spaces at the end.
std::string fixedWidth(const std::string& text, std::size_t width);

// The 14-byte poll "YSFP" + callsign, the callsign cut or space-padded to 10 characters.
std::array<uint8_t, POLL_LENGTH> makePoll(const std::string& callsign);

// A data packet: the callsign fields cut or space-padded to 10, the control byte, a zero
// payload.
std::array<uint8_t, DATA_LENGTH> makeDataPacket(const std::string& gateway,
                                                const std::string& source,
                                                const std::string& destination, uint8_t control);

struct DataFields {
    std::string gateway;
    std::string source;
    std::string destination;
    bool endOfTransmission = false;
};

// The callsign fields (10 characters each, as sent) and the end bit of a 155-byte data packet.
DataFields readDataFields(const uint8_t* packet);

// A received callsign field as the log shows it: always 10 characters, the bytes from the
// first zero on as spaces (a short poll has zeros where it had no bytes), and every other
// byte outside printable ASCII (0x20 to 0x7E) as '.', so that no field can shift a column
// or start a line of its own.
std::string printableCallsign(const uint8_t* field);
std::string printableCallsign(const char* field);

// The reflector's identifier: the one-at-a-time hash of the 16-character name, each
// character taken as a signed byte, modulo 100000.
uint32_t reflectorIdentifier(const std::string& name16);

// The 42-character status reply for a 16-character name and 14-character description; a
// count above 999 is sent as 999.
std::string makeStatusReply(const std::string& name16, const std::string& description14,
                            uint32_t count);

struct StatusReply {
    uint32_t identifier = 0;
    std::string name;
    std::string description;
    uint32_t count = 0;
};

// The fields of a status reply; none unless it is exactly 42 bytes, tagged "YSFS", with
// digits where the numbers stand.
std::optional<StatusReply> parseStatusReply(const uint8_t* packet, std::size_t length);

}  // namespace ysf
