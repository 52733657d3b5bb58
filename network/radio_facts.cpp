#include "network/radio_facts.h"

#include <algorithm>

#include "network/dch.h"

namespace {

constexpr uint8_t HEADER = 0;
constexpr uint8_t COMMUNICATION = 1;
constexpr uint8_t TERMINATOR = 2;
constexpr uint8_t VD_MODE_2 = 2;
constexpr uint8_t END_MARK = 0x03;

std::string textOf(std::span<const uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

std::array<uint8_t, 10> halfOf(std::span<const uint8_t> bytes) {
    std::array<uint8_t, 10> half{};
    std::copy_n(bytes.begin(), half.size(), half.begin());
    return half;
}

// The text that a V/D mode 2 frame of each FN from 0 to 5 carries.
constexpr std::array<std::optional<std::string> RadioFacts::*, 6> TEXT_OF_FRAME = {
    &RadioFacts::destination, &RadioFacts::source,    &RadioFacts::downlink,
    &RadioFacts::uplink,      &RadioFacts::remarks12, &RadioFacts::remarks34};
constexpr uint8_t FIRST_HALF_FRAME = 6;
constexpr uint8_t SECOND_HALF_FRAME = 7;

void readModeTwo(const dch::Unit& unit, uint8_t frameNumber, RadioFacts& facts) {
    if (frameNumber < TEXT_OF_FRAME.size()) {
        facts.*TEXT_OF_FRAME[frameNumber] = textOf(unit.data());
    } else if (frameNumber == FIRST_HALF_FRAME) {
        facts.dataFirst = halfOf(unit.data());
    } else if (frameNumber == SECOND_HALF_FRAME) {
        facts.dataSecond = halfOf(unit.data());
    }
}

}  // namespace

RadioFacts radioFactsOf(std::span<const uint8_t, ysf::DATA_LENGTH> frame, const Fich& fich) {
    RadioFacts facts;
    if (fich.frameInformation == HEADER || fich.frameInformation == TERMINATOR) {
        if (const auto csd1 = dch::decodeUnit(frame, dch::CSD1)) {
            facts.destination = textOf(csd1->data().first(10));
            facts.source = textOf(csd1->data().subspan(10));
        } else {
            ++facts.unitsFailed;
        }
        if (const auto csd2 = dch::decodeUnit(frame, dch::CSD2)) {
            facts.downlink = textOf(csd2->data().first(10));
            facts.uplink = textOf(csd2->data().subspan(10));
        } else {
            ++facts.unitsFailed;
        }
    } else if (fich.frameInformation == COMMUNICATION && fich.dataType == VD_MODE_2) {
        if (const auto unit = dch::decodeUnit(frame, dch::VD_MODE_2)) {
            readModeTwo(*unit, fich.frameNumber, facts);
        } else {
            ++facts.unitsFailed;
        }
    }
    return facts;
}

std::optional<FrameRadio> frameRadioOf(std::span<const uint8_t, ysf::DATA_LENGTH> frame,
                                       const std::optional<Fich>& fich) {
    if (!fich) {
        return std::nullopt;
    }
    return FrameRadio{*fich, radioFactsOf(frame, *fich)};
}

std::optional<std::string> callerRadioId(const RadioFacts& facts, const Fich& fich) {
    constexpr std::size_t ID_LENGTH = 5;
    constexpr uint8_t RADIO_ID_MODE = 1;
    if (facts.remarks34 && facts.remarks34->size() == 2 * ID_LENGTH) {
        return facts.remarks34->substr(ID_LENGTH);
    }
    if (fich.callMode == RADIO_ID_MODE && facts.destination &&
        facts.destination->size() == 2 * ID_LENGTH) {
        return facts.destination->substr(ID_LENGTH);
    }
    return std::nullopt;
}

std::optional<DataBlock> dataBlockOf(const std::array<uint8_t, 20>& bytes) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < 19; ++i) {
        sum += bytes[i];
    }
    if (bytes[18] != END_MARK || bytes[19] != (sum & 0xFFu)) {
        return std::nullopt;
    }
    DataBlock block;
    block.bytes = bytes;
    block.radioType = bytes[4];
    if (bytes[1] == 0x22 && bytes[3] == 0x5F) {
        block.command = bytes[2] == 0x62   ? DataBlock::Command::Position
                        : bytes[2] == 0x61 ? DataBlock::Command::NoPosition
                                           : DataBlock::Command::Other;
    }
    return block;
}

std::optional<DataBlock> shortDataBlockOf(const std::array<uint8_t, 10>& firstHalf) {
    static constexpr std::array<uint8_t, 4> HEAD = {0x01, 0x22, 0x61, 0x5F};
    if (!std::equal(HEAD.begin(), HEAD.end(), firstHalf.begin()) || firstHalf[5] != END_MARK) {
        return std::nullopt;
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i < 6; ++i) {
        sum += firstHalf[i];
    }
    if (firstHalf[6] != (sum & 0xFFu)) {
        return std::nullopt;
    }
    DataBlock block;
    std::copy(firstHalf.begin(), firstHalf.begin() + 7, block.bytes.begin());
    block.radioType = firstHalf[4];
    block.command = DataBlock::Command::NoPosition;
    return block;
}

std::optional<RadioModel> radioModelOf(uint8_t radioType) {
    struct Known {
        uint8_t type;
        RadioModel model;
    };
    static constexpr std::array<Known, 11> KNOWN = {{
        {0x20, {"DR-2X", "one source"}},
        {0x24, {"FT-1D", "published"}},
        {0x25, {"FTM-400D", "published"}},
        {0x26, {"DR-1X", "one source"}},
        {0x28, {"FT-2D", "published"}},
        {0x29, {"FTM-100D", "published"}},
        {0x30, {"FT-3D", "published"}},
        {0x31, {"FTM-300D", "published"}},
        {0x32, {"FTM-200D", "inferred"}},
        {0x33, {"FT-5D", "inferred"}},
        {0x34, {"FTM-500D", "inferred"}},
    }};
    for (const Known& known : KNOWN) {
        if (known.type == radioType) {
            return known.model;
        }
    }
    return std::nullopt;
}
