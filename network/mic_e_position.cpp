#include "network/mic_e_position.h"

#include <array>

namespace {

// A latitude character: its digit, whether it is one of P-Z (the "custom" and "standard"
// message bits aside, in the last three places that says north, 100 degrees more and west),
// and whether it leaves the digit out.
struct LatitudeCharacter {
    uint8_t digit = 0;
    bool high = false;
    bool leftOut = false;
};

std::optional<LatitudeCharacter> latitudeCharacter(uint8_t character, bool firstThree) {
    if (character >= '0' && character <= '9') {
        return LatitudeCharacter{static_cast<uint8_t>(character - '0'), false, false};
    }
    if (character >= 'P' && character <= 'Y') {
        return LatitudeCharacter{static_cast<uint8_t>(character - 'P'), true, false};
    }
    if (character == 'Z') {
        return LatitudeCharacter{0, true, true};
    }
    if (character == 'L') {
        return LatitudeCharacter{0, false, true};
    }
    // A-J (a custom message bit with its digit) and K (left out) stand only in the first three.
    if (firstThree && character >= 'A' && character <= 'J') {
        return LatitudeCharacter{static_cast<uint8_t>(character - 'A'), false, false};
    }
    if (firstThree && character == 'K') {
        return LatitudeCharacter{0, false, true};
    }
    return std::nullopt;
}

constexpr uint8_t INFORMATION_OFFSET = 28;

}  // namespace

std::optional<MicEPosition> micEPositionOf(const DataBlock& block) {
    if (block.command != DataBlock::Command::Position) {
        return std::nullopt;
    }
    std::array<LatitudeCharacter, 6> latitude{};
    MicEPosition position;
    for (std::size_t place = 0; place < latitude.size(); ++place) {
        const auto read = latitudeCharacter(block.bytes[5 + place], place < 3);
        if (!read) {
            return std::nullopt;
        }
        latitude[place] = *read;
        position.digitsLeftOut =
            static_cast<uint8_t>(position.digitsLeftOut + (read->leftOut ? 1 : 0));
    }
    const int degrees = latitude[0].digit * 10 + latitude[1].digit;
    const int minutes = latitude[2].digit * 10 + latitude[3].digit;
    const int hundredths = latitude[4].digit * 10 + latitude[5].digit;
    if (degrees > 90 || minutes > 59) {
        return std::nullopt;
    }
    position.latitude = degrees + (minutes + hundredths / 100.0) / 60.0;
    if (!latitude[3].high) {
        position.latitude = -position.latitude;
    }

    const uint8_t degreeByte = block.bytes[11];
    const uint8_t minuteByte = block.bytes[12];
    const uint8_t hundredthByte = block.bytes[13];
    if (degreeByte < INFORMATION_OFFSET || minuteByte < INFORMATION_OFFSET ||
        hundredthByte < INFORMATION_OFFSET) {
        return std::nullopt;
    }
    int longitudeDegrees = degreeByte - INFORMATION_OFFSET + (latitude[4].high ? 100 : 0);
    // Mic-E's wraps: 0-9 degrees are sent as 190-199 and 100-109 as 180-189, so that every
    // byte stays printable; minutes 0-9 as 60-69.
    if (longitudeDegrees >= 190 && longitudeDegrees <= 199) {
        longitudeDegrees -= 190;
    } else if (longitudeDegrees >= 180 && longitudeDegrees <= 189) {
        longitudeDegrees -= 80;
    }
    int longitudeMinutes = minuteByte - INFORMATION_OFFSET;
    if (longitudeMinutes >= 60) {
        longitudeMinutes -= 60;
    }
    const int longitudeHundredths = hundredthByte - INFORMATION_OFFSET;
    if (longitudeDegrees > 179 || longitudeMinutes > 59 || longitudeHundredths > 99) {
        return std::nullopt;
    }
    position.longitude = longitudeDegrees + (longitudeMinutes + longitudeHundredths / 100.0) / 60.0;
    if (latitude[5].high) {
        position.longitude = -position.longitude;
    }
    return position;
}
