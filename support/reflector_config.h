#pragma once

#include <cstdint>
#include <string>

// The reflector's settings, read once from an .ini file with the sections [General], [Info],
// [Log] and [Network]. Construction sets the defaults and touches no file; a key the file
// does not set keeps its default.
class ReflectorConfig {
  public:
    explicit ReflectorConfig(std::string fileName);

    // Reads the file. False only when it cannot be opened or read at all (a directory), after
    // writing "Couldn't open the .ini file - <name>" to standard error; any other file that
    // opens gives true.
    bool load();

    bool daemon() const { return daemon_; }
    std::string name() const { return name_; }
    std::string description() const { return description_; }
    uint32_t displayLevel() const { return displayLevel_; }
    uint32_t fileLevel() const { return fileLevel_; }
    std::string filePath() const { return filePath_; }
    std::string fileRoot() const { return fileRoot_; }
    uint32_t port() const { return port_; }
    bool debug() const { return debug_; }

  private:
    enum class Section { None, General, Info, Log, Network };

    void handleSectionHeader(const char* line);
    void handleKeyLine(const char* line);

    std::string fileName_;
    Section section_ = Section::None;

    bool daemon_ = false;
    std::string name_;
    std::string description_;
    uint32_t displayLevel_ = 0;
    uint32_t fileLevel_ = 0;
    std::string filePath_;
    std::string fileRoot_;
    uint32_t port_ = 0;
    bool debug_ = false;
};

// The leading decimal number of `value`: white space skipped, an optional sign, digits up to
// the first other character; 0 without digits. Beyond the signed 32-bit range the number is
// held at INT32_MAX or INT32_MIN. The result is kept as 32 bits, so "-1" gives 4294967295.
uint32_t configInteger(const std::string& value);
