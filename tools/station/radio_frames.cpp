/*
 * Builds the frames of one transmission and describes the FICH of a received frame. talkFrame() is
 * called once per frame with its index and derives the frame's kind and number from that alone, so
 * it keeps no state between calls.
 */
#include "tools/station/radio_frames.h"

#include <algorithm>

#include "network/fich.h"
#include "network/packets.h"

namespace {

constexpr std::array<uint8_t, 5> SYNC = {0xD4, 0x71, 0xC9, 0x63, 0x4D};
constexpr uint8_t HEADER = 0;
constexpr uint8_t COMMUNICATION = 1;
constexpr uint8_t TERMINATOR = 2;
// V/D mode 2, the mode of a radio talking in a group, in blocks of FN 0 to 6.
constexpr uint8_t VOICE_DATA_MODE_2 = 2;
constexpr uint8_t LAST_FRAME_NUMBER = 6;

}  // namespace

std::array<uint8_t, ysf::DATA_LENGTH> talkFrame(const std::string& gateway,
                                                const std::string& source,
                                                const std::string& destination, int64_t index,
                                                int64_t count, std::optional<uint8_t> dgId) {
    // `index` counts from 0, so in a transmission of 10 frames index 9 carries the end bit, with
    // or without a DG-ID.
    const bool last = index + 1 == count;
    auto frame =
        ysf::makeDataPacket(gateway, source, destination, last ? ysf::END_OF_TRANSMISSION_BIT : 0);
    if (!dgId) {
        return frame;
    }
    std::copy(SYNC.begin(), SYNC.end(), frame.begin() + ysf::PAYLOAD_OFFSET);
    Fich fich;
    // The header is tested first, so a transmission of a single frame is sent as a header that
    // also has the end bit, with no terminator.
    fich.frameInformation = index == 0 ? HEADER : last ? TERMINATOR : COMMUNICATION;
    if (fich.frameInformation == COMMUNICATION) {
        // Numbering starts after the header: index 1 gives 0, index 7 gives 6 and index 8 starts
        // again at 0.
        fich.frameNumber = static_cast<uint8_t>((index - 1) % (LAST_FRAME_NUMBER + 1));
    }
    fich.frameTotal = LAST_FRAME_NUMBER;
    fich.dataType = VOICE_DATA_MODE_2;
    fich.dgId = *dgId;
    encodeFich(fich, frame);
    return frame;
}

std::string describeFich(std::span<const uint8_t, ysf::DATA_LENGTH> frame) {
    const auto fich = decodeFich(frame);
    if (!fich) {
        return "";
    }
    static constexpr std::array<const char*, 4> KINDS = {"header", "communication", "terminator",
                                                         "test"};
    // The table has an entry for each value 0 to 3, in the order of the numeric values used when
    // encoding.
    return " dgid=" + std::to_string(fich->dgId) + " fi=" + KINDS[fich->frameInformation] +
           " fn=" + std::to_string(fich->frameNumber);
}
