#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Bit `n` of `bytes`, counted from the most significant bit of the first byte, as the air
// interface counts its bits; and its setting.
inline bool bitAt(std::span<const uint8_t> bytes, std::size_t n) {
    return ((unsigned{bytes[n / 8]} >> (7 - n % 8)) & 1u) != 0;
}

inline void setBit(std::span<uint8_t> bytes, std::size_t n, bool value) {
    const auto mask = static_cast<uint8_t>(0x80u >> (n % 8));
    bytes[n / 8] = static_cast<uint8_t>(value ? bytes[n / 8] | mask : bytes[n / 8] & ~mask);
}
