#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ysf {

inline constexpr char OPTIONS_TAG[] = "YSFO";
inline constexpr std::size_t OPTIONS_LENGTH = 50;
inline constexpr std::size_t OPTIONS_TEXT_OFFSET = 14;
inline constexpr std::size_t OPTIONS_TEXT_LENGTH = 36;

// A gateway's "YSFO" packet: after the tag its callsign (10 bytes), then 36 bytes of options.
// The options this reflector reads are DG-IDs, numbers from 0 to 99 separated by commas,
// semicolons or spaces ("27,92"), padded with spaces or zeros.

// The DG-IDs of the options in `datagram`, in their order, each once; none when the packet is
// too short to hold options or its options are any other text.
std::optional<std::vector<uint8_t>> parseOptionDgIds(std::span<const uint8_t> datagram);
// The options' text as it may stand in the log: trimmed, a dot for each byte not printable.
std::string printableOptions(std::span<const uint8_t> datagram);
// A "YSFO" packet of `callsign` with the options `text`, each cut or padded to its width.
std::vector<uint8_t> makeOptions(const std::string& callsign, const std::string& text);

}  // namespace ysf
