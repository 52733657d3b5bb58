// What reading and writing a frame's FICH costs the loop: nanoseconds a frame for decodeFich on
// a clean FICH and on one with three bit errors, and for encodeFich, best of five rounds of
// 200 000 frames each.
//
//   fich_cost
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "bench/best_of.h"
#include "network/fich.h"

namespace {

constexpr int ROUNDS = 5;
constexpr int FRAMES = 200000;

}  // namespace

int main() {
    Fich fich;
    fich.frameInformation = 1;
    fich.frameTotal = 6;
    fich.dataType = 2;
    fich.dgId = 27;
    std::array<uint8_t, ysf::DATA_LENGTH> clean{};
    encodeFich(fich, clean);
    auto noisy = clean;
    for (const std::size_t bit : std::array<std::size_t, 3>{3, 90, 181}) {
        noisy[ysf::FICH_OFFSET + bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
    }
    // Counted, so that the compiler keeps every call.
    unsigned decoded = 0;
    const double decodeClean =
        bestNsEach(ROUNDS, FRAMES, [&](int) { decoded += decodeFich(clean) ? 1u : 0u; });
    const double decodeNoisy =
        bestNsEach(ROUNDS, FRAMES, [&](int) { decoded += decodeFich(noisy) ? 1u : 0u; });
    auto out = clean;
    const double encode = bestNsEach(ROUNDS, FRAMES, [&](int frame) {
        fich.frameNumber = static_cast<uint8_t>(frame & 7);
        encodeFich(fich, out);
    });
    std::printf("| decode, clean | decode, 3 bit errors | encode |\n|---:|---:|---:|\n");
    std::printf("| %.0f ns | %.0f ns | %.0f ns |\n", decodeClean, decodeNoisy, encode);
    std::printf("(%u of %d decodes gave a FICH; last byte written %u)\n", decoded,
                2 * ROUNDS * FRAMES, out[ysf::FICH_OFFSET + ysf::FICH_LENGTH - 1]);
    return decoded == 2u * ROUNDS * FRAMES ? 0 : 1;
}
