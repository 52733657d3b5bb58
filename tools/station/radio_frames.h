#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "network/protocol.h"

// The data frames of a station that talks as a radio does: with a DG-ID, each frame's air frame
// begins with the sync and a FICH that decodes (a header, communication frames numbered in
// blocks of seven, a terminator last); without one, the frames as the reflector's tests send
// them, zero behind the header.
std::array<uint8_t, ysf::DATA_LENGTH> talkFrame(const std::string& gateway,
                                                const std::string& source,
                                                const std::string& destination, int64_t index,
                                                int64_t count, std::optional<uint8_t> dgId);

// " dgid=N fi=header fn=F" for a frame whose FICH decodes; empty for one whose FICH does not.
std::string describeFich(std::span<const uint8_t, ysf::DATA_LENGTH> frame);
