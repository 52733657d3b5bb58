#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "network/dch.h"
#include "network/fich.h"
#include "network/protocol.h"
#include "tests/helpers/data_blocks.h"
#include "tools/station/radio_frames.h"

// An over as a radio sends it in V/D mode 2, one block of FN 0 to 7 (FT 7: with data): a
// header whose CSD1 names the destination and the source as keyed, communication frames whose
// data channel carries the source (FN 1), Rem3+Rem4 with the caller's radio ID 12345 (FN 5)
// and a data block of an FT-2D's position, 43 59.20 N 10 30.55 E, in two halves (FN 6 and 7),
// and a terminator whose CSD2 does not decode. The network header names `gateway` and
// `headerSource`, which may differ from the radio's own `radioSource`.
namespace radio_over {

inline std::vector<uint8_t> frame(const std::string& gateway, const std::string& headerSource,
                                  int64_t index, int64_t count, uint8_t fi, uint8_t fn) {
    auto datagram = talkFrame(gateway, headerSource, "CQCQCQ", index, count, 0);
    Fich fich;
    fich.frameInformation = fi;
    fich.frameNumber = fn;
    fich.frameTotal = 7;
    fich.dataType = 2;
    encodeFich(fich, datagram);
    return {datagram.begin(), datagram.end()};
}

inline void unit(std::vector<uint8_t>& datagram, std::span<const uint8_t> bytes,
                 const dch::Place& place) {
    dch::encodeUnit(bytes, place, std::span<uint8_t, ysf::DATA_LENGTH>(datagram.data(), 155));
}

inline void unit(std::vector<uint8_t>& datagram, const std::string& text, const dch::Place& place) {
    unit(datagram, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), place);
}

inline std::vector<std::vector<uint8_t>> over(const std::string& gateway,
                                              const std::string& headerSource,
                                              const std::string& radioSource) {
    const int64_t count = 10;
    const std::string source = ysf::fixedWidth(radioSource, ysf::CALLSIGN_LENGTH);
    std::vector<std::vector<uint8_t>> frames;
    auto header = frame(gateway, headerSource, 0, count, 0, 0);
    unit(header, "CQCQCQ    " + source, dch::CSD1);
    unit(header, std::string(20, ' '), dch::CSD2);
    frames.push_back(header);
    const auto block = positionBlock("435Y20", {38, 58, 83});
    for (uint8_t fn = 0; fn < 8; ++fn) {
        auto communication = frame(gateway, headerSource, 1 + fn, count, 1, fn);
        if (fn == 0) {
            unit(communication, "CQCQCQ    ", dch::VD_MODE_2);
        } else if (fn == 1) {
            unit(communication, source, dch::VD_MODE_2);
        } else if (fn < 5) {
            unit(communication, std::string(10, ' '), dch::VD_MODE_2);
        } else if (fn == 5) {
            unit(communication, "     12345", dch::VD_MODE_2);
        } else if (fn == 6) {
            unit(communication, std::span(block).first(10), dch::VD_MODE_2);
        } else {
            unit(communication, std::span(block).subspan(10), dch::VD_MODE_2);
        }
        frames.push_back(communication);
    }
    auto terminator = frame(gateway, headerSource, count - 1, count, 2, 0);
    unit(terminator, "CQCQCQ    " + source, dch::CSD1);
    frames.push_back(terminator);
    return frames;
}

}  // namespace radio_over
