/*
 * Reads the reflector's .ini file into typed fields, driven by one table, SETTINGS, whose rows
 * give a key's section, kind, default, limit and target field. The constructor fills in the
 * defaults; load() then goes through the file and passes section headers and key lines to their
 * handlers, and each value reaches its field through assign(). The current section is state the
 * handlers share, so a key belongs to the last header before it. Mistakes are collected as
 * warnings and errors on the way, and the ports are judged once the whole file is read.
 */
#include "support/reflector_config.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

// One read takes at most 499 characters; a longer line is handled in pieces.
constexpr int LINE_BUFFER_SIZE = 500;

// The equals sign separates just as a blank does, so "Port 42000" and "Port=42000" read alike. A
// value ends only at VALUE_END and may itself hold blanks and equals signs.
constexpr const char* KEY_DELIMITERS = " \t=\r\n";
constexpr const char* VALUE_END = "\r\n";

bool startsWith(const char* line, const char* prefix) {
    return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

// Takes leading white space, one sign and then digits up to the first other character, so "12ab"
// is 12 and text without digits is 0. The number is clamped to the int32_t range and returned as
// unsigned: "-1" comes back as 4294967295.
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
    // 2147483648, the magnitude of INT32_MIN, which a negative number may still reach.
    constexpr int64_t LIMIT = int64_t{INT32_MAX} + 1;
    int64_t magnitude = 0;
    for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
        // Growth stops once LIMIT is reached, so a digit string of any length cannot overflow: the
        // largest value still multiplied is 2147483647, which gives at most 21474836479. The
        // digits left over are skipped and the clamp below settles the result.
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

namespace {

using Kind = ReflectorConfig::Kind;
using Config = ReflectorConfig;

}  // namespace

// One row a key. The defaults are the reflector's own where the file says nothing.
const ReflectorConfig::Setting ReflectorConfig::SETTINGS[] = {
    {"[General]", "Daemon", Kind::Switch, "0", 0, nullptr, &Config::daemon_, nullptr},
    {"[Info]", "Name", Kind::Text, "", 0, nullptr, nullptr, &Config::name_},
    {"[Info]", "Description", Kind::Text, "", 0, nullptr, nullptr, &Config::description_},
    {"[Log]", "DisplayLevel", Kind::Number, "0", 0, &Config::displayLevel_, nullptr, nullptr},
    {"[Log]", "FileLevel", Kind::Number, "0", 0, &Config::fileLevel_, nullptr, nullptr},
    {"[Log]", "FilePath", Kind::Text, "", 0, nullptr, nullptr, &Config::filePath_},
    {"[Log]", "FileRoot", Kind::Text, "", 0, nullptr, nullptr, &Config::fileRoot_},
    {"[Network]", "Address", Kind::Text, "", 0, nullptr, nullptr, &Config::networkAddress_},
    {"[Network]", "Port", Kind::Port, "0", 0, &Config::port_, nullptr, nullptr},
    {"[Network]", "Debug", Kind::Switch, "0", 0, nullptr, &Config::debug_, nullptr},
    {"[Network]", "SendThreads", Kind::Number, "0", MAX_SEND_THREADS, &Config::sendThreads_,
     nullptr, nullptr},
    {"[Network]", "TalkTimeout", Kind::Number, "180", 0, &Config::talkTimeout_, nullptr, nullptr},
    {"[Network]", "BlockTime", Kind::Number, "30", 0, &Config::blockTime_, nullptr, nullptr},
    {"[Network]", "SingleTalker", Kind::Switch, "0", 0, nullptr, &Config::singleTalker_, nullptr},
    {"[Network]", "ShortTakesPerMinute", Kind::Number, "10", 0, &Config::shortTakesPerMinute_,
     nullptr, nullptr},
    {"[Network]", "MaxPacketRate", Kind::Number, "50", 0, &Config::maxPacketRate_, nullptr,
     nullptr},
    {"[Network]", "MaxStatusRate", Kind::Number, "2", 0, &Config::maxStatusRate_, nullptr, nullptr},
    {"[Network]", "MaxStatusTotal", Kind::Number, "200", 0, &Config::maxStatusTotal_, nullptr,
     nullptr},
    {"[Network]", "MaxStations", Kind::Number, "2000", 0, &Config::maxStations_, nullptr, nullptr},
    {"[Network]", "MaxStationsPerAddress", Kind::Number, "32", 0, &Config::maxStationsPerAddress_,
     nullptr, nullptr},
    {"[Network]", "RelayAfterPolls", Kind::Number, "1", 0, &Config::relayAfterPolls_, nullptr,
     nullptr},
    {"[Network]", "IPv6PrefixLength", Kind::Number, "64", 128, &Config::ipv6PrefixLength_, nullptr,
     nullptr},
    {"[Access]", "BlockList", Kind::Text, "", 0, nullptr, nullptr, &Config::blockList_},
    {"[Access]", "AllowList", Kind::Text, "", 0, nullptr, nullptr, &Config::allowList_},
    {"[Status]", "Port", Kind::Port, "0", 0, &Config::statusPort_, nullptr, nullptr},
    {"[Status]", "Address", Kind::Text, "127.0.0.1", 0, nullptr, nullptr, &Config::statusAddress_},
    {"[Status]", "Hosts", Kind::Text, "", 0, nullptr, nullptr, &Config::statusHosts_},
    {"[Status]", "AllowOrigin", Kind::Text, "", 0, nullptr, nullptr, &Config::allowOrigin_},
    {"[Status]", "MaxEventClients", Kind::Number, "16", 0, &Config::maxEventClients_, nullptr,
     nullptr},
    {"[Status]", "ConnectionsPerAddress", Kind::Number, "8", 0, &Config::connectionsPerAddress_,
     nullptr, nullptr},
    {"[Status]", "ShowAddresses", Kind::Switch, "0", 0, nullptr, &Config::showAddresses_, nullptr},
    {"[Status]", "LastHeard", Kind::Number, "20", 0, &Config::lastHeard_, nullptr, nullptr},
    {"[Status]", "CallsignLinks", Kind::Text, "", 0, nullptr, nullptr, &Config::callsignLinks_},
    {"[Links]", "File", Kind::Text, "", 0, nullptr, nullptr, &Config::linksFile_},
    {"[Links]", "MaxFrameRate", Kind::Number, "50", 0, &Config::linkFrameRate_, nullptr, nullptr},
    {"[Cluster]", "Servers", Kind::Text, "", 0, nullptr, nullptr, &Config::clusterServers_},
    {"[Cluster]", "Room", Kind::Text, "", 0, nullptr, nullptr, &Config::clusterRoom_},
    {"[Cluster]", "Node", Kind::Text, "", 0, nullptr, nullptr, &Config::clusterNode_},
    {"[Cluster]", "Credentials", Kind::Text, "", 0, nullptr, nullptr, &Config::clusterCredentials_},
    {"[Cluster]", "Token", Kind::Text, "", 0, nullptr, nullptr, &Config::clusterToken_},
    {"[Cluster]", "User", Kind::Text, "", 0, nullptr, nullptr, &Config::clusterUser_},
    {"[Cluster]", "Password", Kind::Text, "", 0, nullptr, nullptr, &Config::clusterPassword_},
    {"[Cluster]", "AllowUnauthenticated", Kind::Switch, "0", 0, nullptr,
     &Config::clusterAllowUnauthenticated_, nullptr},
    {"[Cluster]", "Nodes", Kind::Text, "", 0, nullptr, nullptr, &Config::clusterNodes_},
};
const std::size_t ReflectorConfig::SETTING_COUNT = std::size(SETTINGS);

// The defaults take the same conversion as values from the file. Passing false keeps them out of
// portsWritten_, so that checkPorts() can tell a Port that was written from one that was not.
ReflectorConfig::ReflectorConfig(std::string fileName) : fileName_(std::move(fileName)) {
    for (const Setting& setting : SETTINGS) {
        assign(setting, setting.defaultValue, false);
    }
}

// False means that the file could not be opened or read at all. Mistakes in its content still give
// true and are left in warnings_ and errors_, so a caller has to look at those as well.
bool ReflectorConfig::load() {
    std::FILE* file = std::fopen(fileName_.c_str(), "r");
    if (file == nullptr) {
        std::fprintf(stderr, "Couldn't open the .ini file - %s\n", fileName_.c_str());
        return false;
    }
    section_ = Section::None;
    inUnknownSection_ = false;
    warnings_.clear();
    errors_.clear();
    portsWritten_.clear();
    char line[LINE_BUFFER_SIZE];
    bool readAny = false;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        readAny = true;
        // Only a # in the first column starts a comment; after a blank it would be taken for a
        // key.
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
    // ferror() had to be asked before this, since the stream cannot be used once it is closed.
    std::fclose(file);
    if (unreadable) {
        std::fprintf(stderr, "Couldn't open the .ini file - %s\n", fileName_.c_str());
        return false;
    }
    // Only at the end of the file is it known which Port line came last and whether one came at
    // all.
    checkPorts();
    return true;
}

// Judges the text of each port as it was written, because the converted number hides mistakes:
// "42000x" converts to 42000 and "abc" to 0. An unusable value is an error for either port, but a
// missing one only for [Network], where going without a socket has to be said with 0.
void ReflectorConfig::checkPorts() {
    constexpr uint32_t HIGHEST_PORT = 65535;
    for (const Setting& setting : SETTINGS) {
        if (setting.kind != Kind::Port) {
            continue;
        }
        const std::string where =
            std::string(setting.key) + " in " + setting.section + " of " + fileName_;
        const bool ysfPort = std::strcmp(setting.section, "[Network]") == 0;
        // The search runs from the back, so the last of several lines for one key is judged, the
        // same one whose number assign() left in the field. Entries are matched by the address of
        // their row in SETTINGS.
        const auto written =
            std::find_if(portsWritten_.rbegin(), portsWritten_.rend(),
                         [&](const auto& entry) { return entry.first == &setting; });
        if (written == portsWritten_.rend()) {
            if (ysfPort) {
                errors_.push_back("No " + where + ": write " + setting.key + "=42000, or " +
                                  setting.key + "=0 for no UDP socket");
            }
            continue;
        }
        const std::string& value = written->second;
        // One to five digits and nothing else. "65536" passes here and fails the range test that
        // follows.
        const bool plain = !value.empty() && value.size() <= 5 &&
                           value.find_first_not_of("0123456789") == std::string::npos;
        if (plain && configInteger(value) <= HIGHEST_PORT) {
            if (ysfPort && configInteger(value) == 0) {
                warnings_.push_back(where +
                                    " is 0: no UDP socket is bound, so no gateway can "
                                    "link to this reflector");
            }
            continue;
        }
        // What the operator most likely meant: the digits without the spaces and signs around.
        std::string digits = value;
        // "Port = 42000" arrives as "= 42000", since handleKeyLine() drops a single delimiter
        // after the key. Stripped, it is 42000 and can be offered as the correction.
        std::erase_if(digits, [](char c) { return c == ' ' || c == '\t' || c == '='; });
        const bool meant = !digits.empty() && digits.size() <= 5 &&
                           digits.find_first_not_of("0123456789") == std::string::npos &&
                           configInteger(digits) >= 1 && configInteger(digits) <= HIGHEST_PORT;
        errors_.push_back("Cannot use " + std::string(setting.key) + " \"" + value + "\" in " +
                          setting.section + " of " + fileName_ + ": " +
                          (meant ? "write " + std::string(setting.key) + "=" + digits
                                 : "a port is a number from 1 to 65535"));
    }
}

void ReflectorConfig::handleSectionHeader(const char* line) {
    for (const auto& [section, header] : SECTION_HEADERS) {
        // Only the start of the line is compared, so text behind a known header is ignored.
        if (startsWith(line, header)) {
            section_ = section;
            inUnknownSection_ = false;
            return;
        }
    }
    section_ = Section::None;
    // This flag separates an unknown section from the stretch before the first header, as section_
    // is None in both. Keys in an unknown section are passed over in silence, the one warning
    // below standing for all of them.
    inUnknownSection_ = true;
    const std::string header(line, std::strcspn(line, VALUE_END));
    warnings_.push_back("Unknown section " + header + " of " + fileName_ + ", ignored");
}

// The header text of the current section, in the form the rows of SETTINGS carry. Without a
// section it is empty, which matches no row.
const char* ReflectorConfig::sectionName() const {
    for (const auto& [section, header] : SECTION_HEADERS) {
        if (section == section_) {
            return header;
        }
    }
    return "";
}

void ReflectorConfig::unknownKey(const std::string& key) {
    // handleKeyLine() returns early inside an unknown section, so None here means that no header
    // has come yet.
    if (section_ == Section::None) {
        warnings_.push_back("Key " + key + " before the first section of " + fileName_ +
                            ", ignored");
    } else {
        warnings_.push_back("Unknown key " + key + " in " + sectionName() + " of " + fileName_ +
                            ", ignored");
    }
}

// Splits a line into key and value and stores the value through the row that matches both the key
// and the current section. The key alone would not do, since Port and Address each occur in two
// sections. The comparison is case-sensitive.
void ReflectorConfig::handleKeyLine(const char* line) {
    const char* keyStart = line + std::strspn(line, KEY_DELIMITERS);
    const std::size_t keyLength = std::strcspn(keyStart, KEY_DELIMITERS);
    // Blank lines, and lines of nothing but delimiters, end here.
    if (keyLength == 0) {
        return;
    }
    const std::string key(keyStart, keyLength);

    // The delimiter that ends the key belongs to neither part.
    const char* rest = keyStart + keyLength;
    // A key that ends the text, as on a last line without a line feed, is followed by the
    // terminator, and stepping over that would read past the string.
    if (*rest != '\0') {
        ++rest;
    }
    // For "Name\r\n" the step above took the \r and this takes the \n, which leaves an empty
    // value.
    rest += std::strspn(rest, VALUE_END);
    const std::size_t valueLength = std::strcspn(rest, VALUE_END);
    // A key with nothing behind it carries no value and leaves its field as it was.
    if (valueLength == 0) {
        return;
    }
    const std::string value(rest, valueLength);

    if (inUnknownSection_) {
        return;
    }
    for (std::size_t i = 0; i < SETTING_COUNT; ++i) {
        const Setting& setting = SETTINGS[i];
        if (key == setting.key && std::strcmp(sectionName(), setting.section) == 0) {
            assign(setting, value, true);
            return;
        }
    }
    unknownKey(key);
}

// Converts `value` by the row's kind and stores it through the member pointer that belongs to that
// kind: text for Text, flag for Switch, number for Number and Port. A row must set the matching
// pointer, since its other two are null and must not be followed.
void ReflectorConfig::assign(const Setting& setting, const std::string& value, bool noteMistakes) {
    if (setting.kind == Kind::Port && noteMistakes) {
        // Each occurrence is kept, duplicates included, for checkPorts() to choose from.
        portsWritten_.emplace_back(&setting, value);
    }
    if (setting.kind == Kind::Text) {
        this->*setting.text = value;
        return;
    }
    std::size_t first = value.find_first_not_of(" \t\f\v");
    if (first != std::string::npos && (value[first] == '+' || value[first] == '-')) {
        ++first;
    }
    // Ports are left out because checkPorts() reports on them by a stricter rule. The size test
    // catches a value of blanks, where `first` is npos, and a lone "-", where it is 1, before
    // value[first] is read.
    if (noteMistakes && setting.kind != Kind::Port &&
        (first >= value.size() || !std::isdigit(static_cast<unsigned char>(value[first])))) {
        warnings_.push_back("No number in the value of " + std::string(setting.key) + " in " +
                            setting.section + " of " + fileName_ + " (" + value + "), read as 0");
    }
    const uint32_t number = configInteger(value);
    if (setting.kind == Kind::Switch) {
        // Only 1 switches on; 2 counts as off, as does a word, which converts to 0.
        this->*setting.flag = number == 1;
    } else {
        // A `most` of 0 means no limit. IPv6PrefixLength has 128, so 200 is stored as 128.
        this->*setting.number = setting.most != 0 ? std::min(number, setting.most) : number;
    }
}

// Gives the field as it stands after conversion, not the text of the file: a number above its
// limit shows as the limit, and a switch written as 2 shows as 0.
std::string ReflectorConfig::valueText(const Setting& setting) const {
    switch (setting.kind) {
        case Kind::Text:
            return this->*setting.text;
        case Kind::Switch:
            return this->*setting.flag ? "1" : "0";
        case Kind::Number:
        case Kind::Port:
            break;
    }
    return std::to_string(this->*setting.number);
}
