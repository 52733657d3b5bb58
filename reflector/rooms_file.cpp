#include "reflector/rooms_file.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include "federation/names.h"
#include "support/text_file.h"

namespace {

constexpr std::size_t LONGEST_NAME = 16;
constexpr std::size_t LONGEST_DESCRIPTION = 64;

bool isDgId(const std::string& token) {
    // At most two digits keeps the value within 0 to 99, so the later conversion can neither throw
    // nor overflow.
    return !token.empty() && token.size() <= 2 &&
           std::all_of(token.begin(), token.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// The port of a last word "port=N" (1-65535), taken off the description; 0 when there is no such
// word, none when its number is no port.
std::optional<uint16_t> portAtEnd(std::string& description, std::string& error) {
    const std::size_t word = description.find_last_of(" \t") == std::string::npos
                                 ? 0
                                 : description.find_last_of(" \t") + 1;
    if (description.compare(word, 5, "port=") != 0) {
        return uint16_t{0};
    }
    const std::string number = description.substr(word + 5);
    const bool digits = !number.empty() && number.size() <= 5 &&
                        std::all_of(number.begin(), number.end(), [](char c) {
                            return std::isdigit(static_cast<unsigned char>(c)) != 0;
                        });
    if (!digits || std::stoul(number) == 0 || std::stoul(number) > 65535) {
        error = "'" + description.substr(word) + "' names no port (a number from 1 to 65535)";
        return std::nullopt;
    }
    const std::size_t end = description.find_last_not_of(" \t", word == 0 ? 0 : word - 1);
    description = word == 0 || end == std::string::npos ? "" : description.substr(0, end + 1);
    return static_cast<uint16_t>(std::stoul(number));
}

std::optional<Room> parseLine(const std::string& line, std::string& error) {
    std::istringstream words(line);
    std::string dgId;
    std::string name;
    words >> dgId >> name;
    if (name.empty()) {
        error = "a room is DGID NAME [DESCRIPTION]";
        return std::nullopt;
    }
    if (!isDgId(dgId)) {
        error = "'" + dgId + "' is no DG-ID (a number from 0 to 99)";
        return std::nullopt;
    }
    if (!isPeerName(name, LONGEST_NAME, false)) {
        error = "'" + name + "' is no room name (up to 16 letters, digits, '_', '-')";
        return std::nullopt;
    }
    std::string description;
    std::getline(words, description);
    const std::size_t first = description.find_first_not_of(" \t");
    const std::size_t last = description.find_last_not_of(" \t\r");
    description = first == std::string::npos ? "" : description.substr(first, last - first + 1);
    const auto port = portAtEnd(description, error);
    if (!port) {
        return std::nullopt;
    }
    if (description.size() > LONGEST_DESCRIPTION ||
        !std::all_of(description.begin(), description.end(),
                     [](char c) { return c >= ' ' && c <= '~'; })) {
        error = "a description is up to 64 printable characters";
        return std::nullopt;
    }
    return Room{static_cast<uint8_t>(std::stoul(dgId)), name, description, *port};
}

}  // namespace

std::optional<std::vector<Room>> parseRoomsFile(const std::string& text, std::string& error) {
    std::set<uint8_t> dgIds;
    std::set<std::string> names;
    std::set<uint16_t> ports;
    return parseListLines(
        text, error,
        [&](const std::string& line, uint32_t, std::string& why) -> std::optional<Room> {
            auto room = parseLine(line, why);
            if (room && !dgIds.insert(room->dgId).second) {
                why = "DG-ID " + std::to_string(room->dgId) + " stands on an earlier line too";
                return std::nullopt;
            }
            if (room && !names.insert(room->name).second) {
                why = "the name " + room->name + " stands on an earlier line too";
                return std::nullopt;
            }
            if (room && room->port != 0 && !ports.insert(room->port).second) {
                why = "port " + std::to_string(room->port) + " stands on an earlier line too";
                return std::nullopt;
            }
            return room;
        });
}

std::optional<std::vector<Room>> loadRoomsFile(const std::string& path, std::string& error) {
    return loadTextFile(path, error, parseRoomsFile);
}
