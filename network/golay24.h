#pragma once

#include <cstdint>
#include <optional>

// The extended Golay (24,12) code of the frame's FICH: a word is 12 data bits, then 12 parity
// bits, most significant bit first. Pure functions; the correction table is built on first use.
namespace golay24 {

// The word of 12 data bits (the low 12 of `data`): 0xABC gives 0xABC23C.
uint32_t encode(uint16_t data);

// The 12 data bits of a received word (the low 24 of `word`), with up to 3 bit errors
// corrected; none when more errors made it unreadable.
std::optional<uint16_t> decode(uint32_t word);

}  // namespace golay24
