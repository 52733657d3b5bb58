#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The air interface's rate-1/2 convolutional code and its interleave, as the FICH and the data
// channel use them. Each of `dataBits` input bits (most significant first in its bytes), then 4
// zero tail bits, gives two code bits from state zero: first G1 = 1+D³+D⁴, then G2 = 1+D+D²+D⁴.
// Code pair i goes to channel pair (i mod `columns`)·20 + ⌊i/columns⌋, so (dataBits + 4) must be
// 20·columns; the air interface has 5 columns (the FICH, a 10-byte unit) and 9 (a 20-byte unit),
// and these are the two it knows. Channel bits are packed most significant first. Pure
// functions.
namespace convolutional {

// The channel bits of `data`: 2·(dataBits + 4) of them, written into `channel`.
void encode(std::span<const uint8_t> data, std::size_t dataBits, std::size_t columns,
            std::span<uint8_t> channel);
// The likeliest input bits of `channel`, written into `data`: read straight when they encode
// to the channel bits as they came (most do), else by a hard-decision Viterbi search over the
// code's 16 states that ends in state zero after the tail.
void decode(std::span<const uint8_t> channel, std::size_t dataBits, std::size_t columns,
            std::span<uint8_t> data);

}  // namespace convolutional
