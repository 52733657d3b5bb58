#pragma once

#include <cstddef>
#include <cstdint>

// The reflector's UDP packets. Every packet starts with a four-letter tag; callsign fields
// are 10 bytes padded with spaces, without terminator.
//   poll    14: "YSFP" callsign(10)
//   unlink   4: "YSFU"
//   data   155: "YSFD" gateway(10) source(10) destination(10) control(1) payload(120)
//   status   4: "YSFS" (request, anything after the tag ignored)
//   reply   42: "YSFS" identifier(5 digits) name(16) description(14) count(3 digits)
namespace ysf {

inline constexpr std::size_t TAG_LENGTH = 4;
inline constexpr char POLL_TAG[] = "YSFP";
inline constexpr char UNLINK_TAG[] = "YSFU";
inline constexpr char DATA_TAG[] = "YSFD";
inline constexpr char STATUS_TAG[] = "YSFS";

inline constexpr std::size_t CALLSIGN_LENGTH = 10;

inline constexpr std::size_t POLL_LENGTH = 14;
inline constexpr std::size_t POLL_CALLSIGN_OFFSET = 4;
// The callsign field of the reflector's own poll: the word and one space.
inline constexpr char REFLECTOR_CALLSIGN[] = "REFLECTOR ";

inline constexpr std::size_t DATA_LENGTH = 155;
inline constexpr std::size_t GATEWAY_OFFSET = 4;
inline constexpr std::size_t SOURCE_OFFSET = 14;
inline constexpr std::size_t DESTINATION_OFFSET = 24;
inline constexpr std::size_t CONTROL_OFFSET = 34;
inline constexpr std::size_t PAYLOAD_OFFSET = 35;
inline constexpr uint8_t END_OF_TRANSMISSION_BIT = 0x01;
// The air frame behind the header: a 5-byte sync, then the 25-byte FICH (network/fich.h).
inline constexpr std::size_t FICH_OFFSET = 40;
inline constexpr std::size_t FICH_LENGTH = 25;

inline constexpr std::size_t STATUS_REPLY_LENGTH = 42;
inline constexpr std::size_t STATUS_IDENTIFIER_OFFSET = 4;
inline constexpr std::size_t STATUS_IDENTIFIER_LENGTH = 5;
inline constexpr std::size_t STATUS_NAME_OFFSET = 9;
inline constexpr std::size_t NAME_LENGTH = 16;
inline constexpr std::size_t STATUS_DESCRIPTION_OFFSET = 25;
inline constexpr std::size_t DESCRIPTION_LENGTH = 14;
inline constexpr std::size_t STATUS_COUNT_OFFSET = 39;
inline constexpr std::size_t STATUS_COUNT_LENGTH = 3;
inline constexpr uint32_t STATUS_COUNT_MAX = 999;
inline constexpr uint32_t STATUS_IDENTIFIER_MODULUS = 100000;

// The protocol's timings: the reflector polls every linked station every 5 s, drops a
// station that has not polled for 60 s, lists the linked stations every 2 minutes, and ends a
// transmission whose data stopped for 1.5 s.
inline constexpr uint32_t POLL_PERIOD_MS = 5000;
inline constexpr uint32_t LINK_TIMEOUT_MS = 60000;
inline constexpr uint32_t LIST_PERIOD_MS = 120000;
inline constexpr uint32_t WATCHDOG_MS = 1500;

// Datagrams up to this size are received whole; longer ones are not delivered.
inline constexpr std::size_t RECEIVE_CAPACITY = 200;

// Conventional UDP port of reflectors of this kind.
inline constexpr uint16_t DEFAULT_PORT = 42000;

}  // namespace ysf
