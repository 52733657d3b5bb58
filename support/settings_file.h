#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// One key of an .ini file: its section and name, how its value reads, its default as the file
// would write it, and the field its value is kept in.
struct Setting {
    // A number is the value's leading decimal number (configInteger), held at `most` when that
    // is not 0; a switch is on for the number 1 alone; a text is the value as it stands; a list
    // is the value's comma-separated items, trimmed, empty ones skipped. A port reads as a
    // number; what the file wrote is kept for its user to judge.
    enum class Kind { Number, Switch, Text, List, Port };
    using Field = std::variant<uint32_t*, bool*, std::string*, std::vector<std::string>*>;

    const char* section;  // "[Network]"
    const char* key;
    Kind kind;
    const char* defaultValue;  // as written in the file; "" for an empty text
    uint32_t most;
    Field field;
};

// Reads an .ini file into the fields of its settings. Construction sets every field to its
// default and touches no file; a key the file does not set keeps its default. The fields
// belong to the caller and must outlive this reader.
class SettingsFile {
  public:
    SettingsFile(std::string fileName, std::vector<Setting> settings);

    // Reads the file. False only when it cannot be opened or read at all (a directory), after
    // writing "Couldn't open the .ini file - <name>" to standard error; any other file that
    // opens gives true.
    bool load();

    // What the last load() ignored or could not read as meant, one text a mistake, for the log:
    // an unknown section, an unknown key or one before the first section, and a value with no
    // leading number where a number is read (it reads as 0). The reading itself is unchanged.
    const std::vector<std::string>& warnings() const { return warnings_; }
    // The value the last load() found for a setting, the last line winning; none when the file
    // does not name it.
    std::optional<std::string> written(const Setting& setting) const;
    // The value of a setting as text: a number in decimal, a switch as 0 or 1, a list's items
    // joined by commas.
    static std::string valueText(const Setting& setting);

    const std::string& fileName() const { return fileName_; }
    const std::vector<Setting>& settings() const { return settings_; }

  private:
    void handleSectionHeader(const char* line);
    void handleKeyLine(const char* line);
    // Stores `value` in the setting; a number that has no leading number is noted.
    void assign(const Setting& setting, const std::string& value, bool noteMistakes);
    void unknownKey(const std::string& key);
    bool isKnownSection(const std::string& header) const;

    std::string fileName_;
    std::vector<Setting> settings_;
    // The header the keys now read stand under; empty before the first.
    std::string section_;
    // Whether that header is not one of the settings' sections.
    bool inUnknownSection_ = false;
    std::vector<std::string> warnings_;
    // Every value the file wrote, in its order, with the setting it went to.
    std::vector<std::pair<const Setting*, std::string>> written_;
};

// The leading decimal number of `value`: white space skipped, an optional sign, digits up to
// the first other character; 0 without digits. Beyond the signed 32-bit range the number is
// held at INT32_MAX or INT32_MIN. The result is kept as 32 bits, so "-1" gives 4294967295.
uint32_t configInteger(const std::string& value);
