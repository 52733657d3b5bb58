// What reading a frame's data channel costs the loop: nanoseconds a frame for decodeUnit on a
// V/D mode 2 unit (10 bytes, one a frame) and on a header's CSD1 (20 bytes), each clean and with
// four bit errors, and for encodeUnit, best of five rounds of 200 000 frames each. Beside them,
// decodeFich on the same frame, which every frame already costs with rooms.
//
//   dch_cost
#include <array>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/best_of.h"
#include "network/dch.h"
#include "network/fich.h"

namespace {

constexpr int ROUNDS = 5;
constexpr int FRAMES = 200000;

using Frame = std::array<uint8_t, ysf::DATA_LENGTH>;

// A frame with the unit at `place`, and the same with four of the unit's bits flipped.
std::array<Frame, 2> framesOf(const dch::Place& place, const std::string& text) {
    Frame clean{};
    Fich fich;
    fich.frameInformation = 1;
    fich.dataType = 2;
    encodeFich(fich, clean);
    dch::encodeUnit(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), place,
                    clean);
    Frame noisy = clean;
    for (const std::size_t n :
         {std::size_t{3}, std::size_t{57}, std::size_t{120}, std::size_t{181}}) {
        const std::size_t bit =
            65 * 8 + (n / place.perBlock) * 144 + place.offset + n % place.perBlock;
        noisy[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
    }
    return {clean, noisy};
}

}  // namespace

int main() {
    const auto modeTwo = framesOf(dch::VD_MODE_2, "G4ABC     ");
    const auto header = framesOf(dch::CSD1, "CQCQCQ    G4ABC     ");
    // Counted, so that the compiler keeps every call.
    unsigned decoded = 0;
    const auto decoding = [&](const Frame& frame, const dch::Place& place) {
        return bestNsEach(ROUNDS, FRAMES,
                          [&](int) { decoded += dch::decodeUnit(frame, place) ? 1u : 0u; });
    };
    const double twoClean = decoding(modeTwo[0], dch::VD_MODE_2);
    const double twoNoisy = decoding(modeTwo[1], dch::VD_MODE_2);
    const double csdClean = decoding(header[0], dch::CSD1);
    const double csdNoisy = decoding(header[1], dch::CSD1);
    Frame out = modeTwo[0];
    std::array<uint8_t, 10> data{'G', '4', 'A', 'B', 'C', ' ', ' ', ' ', ' ', ' '};
    const double encode = bestNsEach(ROUNDS, FRAMES, [&](int frame) {
        data[9] = static_cast<uint8_t>(frame);
        dch::encodeUnit(data, dch::VD_MODE_2, out);
    });
    const double fich =
        bestNsEach(ROUNDS, FRAMES, [&](int) { decoded += decodeFich(modeTwo[0]) ? 1u : 0u; });
    std::printf(
        "| V/D mode 2 unit, clean | with 4 bit errors | CSD1, clean | with 4 bit errors | "
        "encode, V/D mode 2 | FICH decode, beside |\n|---:|---:|---:|---:|---:|---:|\n");
    std::printf("| %.0f ns | %.0f ns | %.0f ns | %.0f ns | %.0f ns | %.0f ns |\n", twoClean,
                twoNoisy, csdClean, csdNoisy, encode, fich);
    const unsigned expected = 5u * ROUNDS * FRAMES;
    std::printf("(%u of %u decodes gave their unit or FICH; last byte written %u)\n", decoded,
                expected, out[ysf::DATA_LENGTH - 1]);
    return decoded == expected ? 0 : 1;
}
