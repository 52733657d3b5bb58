/*
 * Turns the lines of an .ini file into typed values, written straight through the field pointers
 * of a settings table. The constructor stores the defaults by the same assign() that serves file
 * lines, so both are converted alike. load() passes what it reads to a header handler, which sets
 * the current section, or to a key handler, which looks up key and section together. The raw text
 * of matched values is kept beside the converted ones for written().
 */
#include "support/settings_file.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "support/text_trim.h"

namespace {

// One read takes at most 499 characters; a longer line is handled in pieces.
constexpr int LINE_BUFFER_SIZE = 500;

// A space ends a key but not a value: "Name=My Room" gives the key "Name" and the value "My Room".
constexpr const char* KEY_DELIMITERS = " \t=\r\n";
constexpr const char* VALUE_END = "\r\n";

// A prefix is enough because the line still carries its line end, and perhaps more text, after the
// header.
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
    // One above INT32_MAX, so that -2147483648 can still be reached. Digits stop counting once the
    // magnitude is this large, which keeps it far inside 64 bits: "99999999999" stops at
    // 9999999999 and is then held at 2147483647.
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

SettingsFile::SettingsFile(std::string fileName, std::vector<Setting> settings)
    : fileName_(std::move(fileName)), settings_(std::move(settings)) {
    // Walks the member, since the parameter has been moved from. Passing false keeps defaults out
    // of written_ and warnings_.
    for (const Setting& setting : settings_) {
        assign(setting, setting.defaultValue, false);
    }
}

bool SettingsFile::load() {
    std::FILE* file = std::fopen(fileName_.c_str(), "r");
    if (file == nullptr) {
        std::fprintf(stderr, "Couldn't open the .ini file - %s\n", fileName_.c_str());
        return false;
    }
    // Without this reset, keys before the first header would fall under the last section of an
    // earlier reading.
    section_.clear();
    inUnknownSection_ = false;
    warnings_.clear();
    written_.clear();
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
    // Closed only after ferror(), which needs the open stream.
    std::fclose(file);
    if (unreadable) {
        std::fprintf(stderr, "Couldn't open the .ini file - %s\n", fileName_.c_str());
        return false;
    }
    return true;
}

// Searches backwards so that the last line wins, and compares names rather than pointers, so a
// caller may pass its own copy of a setting.
std::optional<std::string> SettingsFile::written(const Setting& setting) const {
    const auto found = std::find_if(written_.rbegin(), written_.rend(), [&](const auto& entry) {
        return std::strcmp(entry.first->section, setting.section) == 0 &&
               std::strcmp(entry.first->key, setting.key) == 0;
    });
    if (found == written_.rend()) {
        return std::nullopt;
    }
    return found->second;
}

// Keeps the table's spelling of the header, not the line's, so that handleKeyLine() can compare
// sections exactly.
void SettingsFile::handleSectionHeader(const char* line) {
    for (const Setting& setting : settings_) {
        if (startsWith(line, setting.section)) {
            section_ = setting.section;
            inUnknownSection_ = false;
            return;
        }
    }
    section_.clear();
    inUnknownSection_ = true;
    const std::string header(line, std::strcspn(line, VALUE_END));
    warnings_.push_back("Unknown section " + header + " of " + fileName_ + ", ignored");
}

// An empty section_ can only mean "before the first header" here, as handleKeyLine() returns
// earlier for keys of an unknown section.
void SettingsFile::unknownKey(const std::string& key) {
    if (section_.empty()) {
        warnings_.push_back("Key " + key + " before the first section of " + fileName_ +
                            ", ignored");
    } else {
        warnings_.push_back("Unknown key " + key + " in " + section_ + " of " + fileName_ +
                            ", ignored");
    }
}

void SettingsFile::handleKeyLine(const char* line) {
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

    // The header's one warning stands for all the keys below it.
    if (inUnknownSection_) {
        return;
    }
    // The section must match too, since the same key name may stand in several sections.
    for (const Setting& setting : settings_) {
        if (key == setting.key && section_ == setting.section) {
            assign(setting, value, true);
            return;
        }
    }
    unknownKey(key);
}

void SettingsFile::assign(const Setting& setting, const std::string& value, bool noteMistakes) {
    if (noteMistakes) {
        written_.emplace_back(&setting, value);
    }
    // The type of the field, not the kind, picks the conversion; texts and lists leave before the
    // number check.
    if (auto* const* text = std::get_if<std::string*>(&setting.field)) {
        **text = value;
        return;
    }
    if (auto* const* list = std::get_if<std::vector<std::string>*>(&setting.field)) {
        **list = splitList(value, ",");
        return;
    }
    // Looks past blanks and one sign, as configInteger() does: " -5" passes, while "abc" or a lone
    // "-" is noted and stored as 0.
    std::size_t first = value.find_first_not_of(" \t\f\v");
    if (first != std::string::npos && (value[first] == '+' || value[first] == '-')) {
        ++first;
    }
    if (noteMistakes && setting.kind != Setting::Kind::Port &&
        (first >= value.size() || !std::isdigit(static_cast<unsigned char>(value[first])))) {
        warnings_.push_back("No number in the value of " + std::string(setting.key) + " in " +
                            setting.section + " of " + fileName_ + " (" + value + "), read as 0");
    }
    // The bound applies to the unsigned result, so "-1" with a `most` of 16 is stored as 16.
    const uint32_t number = configInteger(value);
    if (auto* const* flag = std::get_if<bool*>(&setting.field)) {
        **flag = number == 1;
    } else {
        *std::get<uint32_t*>(setting.field) =
            setting.most != 0 ? std::min(number, setting.most) : number;
    }
}

// Reads the field as it is now, so a bound already shows: 40 written under a `most` of 16 gives
// "16".
std::string SettingsFile::valueText(const Setting& setting) {
    if (const auto* text = std::get_if<std::string*>(&setting.field)) {
        return **text;
    }
    if (const auto* list = std::get_if<std::vector<std::string>*>(&setting.field)) {
        std::string joined;
        for (const std::string& item : **list) {
            joined += (joined.empty() ? "" : ",") + item;
        }
        return joined;
    }
    if (const auto* flag = std::get_if<bool*>(&setting.field)) {
        return **flag ? "1" : "0";
    }
    return std::to_string(*std::get<uint32_t*>(setting.field));
}
