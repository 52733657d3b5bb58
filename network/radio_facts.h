#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "network/fich.h"
#include "network/protocol.h"

// What a frame's data channel says of the radio and its over, as far as the units the frame
// carries decode: a header's or terminator's CSD1 (destination and source) and CSD2 (downlink
// and uplink), or one 10-byte field of a V/D mode 2 frame, chosen by its FN (0 destination,
// 1 source, 2 downlink, 3 uplink, 4 Rem1+Rem2, 5 Rem3+Rem4, 6 and 7 the data block's two halves).
// Texts are as sent, spaces kept; a unit that does not decode gives nothing. V/D mode 1 frames
// are not read: what their FNs carry is not established. Pure functions.
struct RadioFacts {
    std::optional<std::string> destination;
    std::optional<std::string> source;
    std::optional<std::string> downlink;
    std::optional<std::string> uplink;
    // Rem1 to Rem4, five characters each; Rem4 is the caller's radio ID.
    std::optional<std::string> remarks12;
    std::optional<std::string> remarks34;
    // The data block's first and second halves (data bytes 0-9, 10-19).
    std::optional<std::array<uint8_t, 10>> dataFirst;
    std::optional<std::array<uint8_t, 10>> dataSecond;
    // Units the frame carries that did not decode.
    uint32_t unitsFailed = 0;
};

// The facts of a 155-byte data datagram whose FICH is `fich`.
RadioFacts radioFactsOf(std::span<const uint8_t, ysf::DATA_LENGTH> frame, const Fich& fich);

// A frame's FICH and what its data channel says, read together.
struct FrameRadio {
    Fich fich;
    RadioFacts facts;
};
// The FICH `fich` of `frame` (none when it did not decode: then none) and its facts.
std::optional<FrameRadio> frameRadioOf(std::span<const uint8_t, ysf::DATA_LENGTH> frame,
                                       const std::optional<Fich>& fich);

// The caller's own 5-character radio ID, where the facts give it: Rem4, the last five characters
// of Rem3+Rem4 (two published sources agree); or, in radio-ID mode (FICH CM 1), the last five of
// the destination field, whose first five are the called ID, "*****" for everyone (one source).
std::optional<std::string> callerRadioId(const RadioFacts& facts, const Fich& fich);

// The data block (the two halves together): byte 0 a counter, bytes 1-3 a command, byte 4 the
// radio type, bytes 5-17 data, byte 18 0x03 and byte 19 the 8-bit sum of bytes 0-18. None when
// the end mark or the sum is wrong.
struct DataBlock {
    enum class Command { Position, NoPosition, Other };
    Command command = Command::Other;
    uint8_t radioType = 0;
    std::array<uint8_t, 20> bytes{};
};
std::optional<DataBlock> dataBlockOf(const std::array<uint8_t, 20>& bytes);
// The short form that one source reports in a first half alone: `01 22 61 5F TT 03 SS`, the
// no-position command with the radio type TT, the end mark, and SS the 8-bit sum of the six
// bytes before it (as the long form's sum is). None for anything else, the trailing bytes not
// looked at.
std::optional<DataBlock> shortDataBlockOf(const std::array<uint8_t, 10>& firstHalf);

// The radio model of a data block's radio type, and how sure that is: "published" where two
// published sources agree, "one source", or "inferred"; none for a type not known, which the
// caller shows as its hex code.
struct RadioModel {
    const char* name;
    const char* sureness;
};
std::optional<RadioModel> radioModelOf(uint8_t radioType);
