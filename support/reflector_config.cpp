#include "support/reflector_config.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// One read takes at most 499 characters; a longer line is handled in pieces.
constexpr int LINE_BUFFER_SIZE = 500;

constexpr const char* KEY_DELIMITERS = " \t=\r\n";
constexpr const char* VALUE_END = "\r\n";

bool startsWith(const char* line, const char* prefix) {
    return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

uint32_t configInteger(const std::string& value) {
    std::size_t i = 0;
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
        negative = value[i] == '-';
        ++i;
    }
    constexpr int64_t LIMIT = int64_t{INT32_MAX} + 1;
    int64_t magnitude = 0;
    for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
        if (magnitude < LIMIT) {
            magnitude = magnitude * 10 + (value[i] - '0');
        }
    }
    int64_t number = negative ? -magnitude : magnitude;
    if (number > INT32_MAX) {
        number = INT32_MAX;
    } else if (number < INT32_MIN) {
        number = INT32_MIN;
    }
    return static_cast<uint32_t>(static_cast<int32_t>(number));
}

ReflectorConfig::ReflectorConfig(std::string fileName) : fileName_(std::move(fileName)) {}

bool ReflectorConfig::load() {
    std::FILE* file = std::fopen(fileName_.c_str(), "r");
    if (file == nullptr) {
        std::fprintf(stderr, "Couldn't open the .ini file - %s\n", fileName_.c_str());
        return false;
    }
    section_ = Section::None;
    inUnknownSection_ = false;
    warnings_.clear();
    char line[LINE_BUFFER_SIZE];
    bool readAny = false;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        readAny = true;
        if (line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            handleSectionHeader(line);
        } else {
            handleKeyLine(line);
        }
    }
    // A directory opens but cannot be read: that is no configuration file at all. A read
    // error after the first line keeps what was read, as the end of the file would.
    const bool unreadable = !readAny && std::ferror(file) != 0;
    std::fclose(file);
    if (unreadable) {
        std::fprintf(stderr, "Couldn't open the .ini file - %s\n", fileName_.c_str());
        return false;
    }
    return true;
}

void ReflectorConfig::handleSectionHeader(const char* line) {
    for (const auto& [section, header] : SECTION_HEADERS) {
        if (startsWith(line, header)) {
            section_ = section;
            inUnknownSection_ = false;
            return;
        }
    }
    section_ = Section::None;
    inUnknownSection_ = true;
    const std::string header(line, std::strcspn(line, VALUE_END));
    warnings_.push_back("Unknown section " + header + " of " + fileName_ + ", ignored");
}

const char* ReflectorConfig::sectionName() const {
    for (const auto& [section, header] : SECTION_HEADERS) {
        if (section == section_) {
            return header;
        }
    }
    return "";
}

void ReflectorConfig::unknownKey(const std::string& key) {
    if (inUnknownSection_) {
        return;
    }
    if (section_ == Section::None) {
        warnings_.push_back("Key " + key + " before the first section of " + fileName_ +
                            ", ignored");
    } else {
        warnings_.push_back("Unknown key " + key + " in " + sectionName() + " of " + fileName_ +
                            ", ignored");
    }
}

uint32_t ReflectorConfig::number(const std::string& key, const std::string& value) {
    std::size_t first = value.find_first_not_of(" \t\f\v");
    if (first != std::string::npos && (value[first] == '+' || value[first] == '-')) {
        ++first;
    }
    if (first >= value.size() || !std::isdigit(static_cast<unsigned char>(value[first]))) {
        warnings_.push_back("No number in the value of " + key + " in " + sectionName() + " of " +
                            fileName_ + " (" + value + "), read as 0");
    }
    return configInteger(value);
}

void ReflectorConfig::handleKeyLine(const char* line) {
    const char* keyStart = line + std::strspn(line, KEY_DELIMITERS);
    const std::size_t keyLength = std::strcspn(keyStart, KEY_DELIMITERS);
    if (keyLength == 0) {
        return;
    }
    const std::string key(keyStart, keyLength);

    // The delimiter that ends the key belongs to neither part.
    const char* rest = keyStart + keyLength;
    if (*rest != '\0') {
        ++rest;
    }
    rest += std::strspn(rest, VALUE_END);
    const std::size_t valueLength = std::strcspn(rest, VALUE_END);
    // A key with nothing behind it carries no value and leaves its field as it was.
    if (valueLength == 0) {
        return;
    }
    const std::string value(rest, valueLength);

    switch (section_) {
        case Section::General:
            if (key == "Daemon") {
                daemon_ = number(key, value) == 1;
            } else {
                unknownKey(key);
            }
            break;
        case Section::Info:
            if (key == "Name") {
                name_ = value;
            } else if (key == "Description") {
                description_ = value;
            } else {
                unknownKey(key);
            }
            break;
        case Section::Log:
            if (key == "DisplayLevel") {
                displayLevel_ = number(key, value);
            } else if (key == "FileLevel") {
                fileLevel_ = number(key, value);
            } else if (key == "FilePath") {
                filePath_ = value;
            } else if (key == "FileRoot") {
                fileRoot_ = value;
            } else {
                unknownKey(key);
            }
            break;
        case Section::Network:
            if (key == "Port") {
                port_ = number(key, value);
            } else if (key == "Debug") {
                debug_ = number(key, value) == 1;
            } else if (key == "SendThreads") {
                sendThreads_ = std::min(number(key, value), MAX_SEND_THREADS);
            } else if (!handleLimitKey(key, value)) {
                unknownKey(key);
            }
            break;
        case Section::Status:
            if (key == "Port") {
                statusPort_ = number(key, value);
            } else if (key == "Address") {
                statusAddress_ = value;
            } else if (key == "ShowAddresses") {
                showAddresses_ = number(key, value) == 1;
            } else if (key == "LastHeard") {
                lastHeard_ = number(key, value);
            } else {
                unknownKey(key);
            }
            break;
        case Section::Access:
            if (key == "BlockList") {
                blockList_ = value;
            } else if (key == "AllowList") {
                allowList_ = value;
            } else {
                unknownKey(key);
            }
            break;
        case Section::None:
            unknownKey(key);
            break;
    }
}

bool ReflectorConfig::handleLimitKey(const std::string& key, const std::string& value) {
    struct Limit {
        const char* key;
        uint32_t ReflectorConfig::*field;
    };
    static constexpr Limit LIMITS[] = {
        {"TalkTimeout", &ReflectorConfig::talkTimeout_},
        {"BlockTime", &ReflectorConfig::blockTime_},
        {"MaxPacketRate", &ReflectorConfig::maxPacketRate_},
        {"MaxStatusRate", &ReflectorConfig::maxStatusRate_},
        {"MaxStatusTotal", &ReflectorConfig::maxStatusTotal_},
        {"MaxStations", &ReflectorConfig::maxStations_},
        {"MaxStationsPerAddress", &ReflectorConfig::maxStationsPerAddress_},
        {"RelayAfterPolls", &ReflectorConfig::relayAfterPolls_},
    };
    if (key == "SingleTalker") {
        singleTalker_ = number(key, value) == 1;
        return true;
    }
    for (const Limit& limit : LIMITS) {
        if (key == limit.key) {
            this->*limit.field = number(key, value);
            return true;
        }
    }
    return false;
}
