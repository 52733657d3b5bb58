#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The reflector's settings, read from an .ini file with the sections [General], [Info], [Log],
// [Network], [Access], [Status], [Links] and [Cluster]. Every key stands in one table, SETTINGS,
// with its section, kind, default and bound: reading, the defaults, the warnings for unknown
// keys and the check of the documentation all come from it. Construction sets the defaults and
// touches no file; a key the file does not set keeps its default.
class ReflectorConfig {
  public:
    // A number is the value's leading decimal number (configInteger), held at `most` when that
    // is not 0; a switch is on for the number 1 alone; a text is the value as it stands. A port
    // reads as a number, and is an error unless written as a plain number from 0 to 65535.
    enum class Kind { Number, Switch, Text, Port };
    struct Setting {
        const char* section;  // "[Network]"
        const char* key;
        Kind kind;
        const char* defaultValue;  // as written in the file; "" for an empty text
        uint32_t most;
        uint32_t ReflectorConfig::*number;
        bool ReflectorConfig::*flag;
        std::string ReflectorConfig::*text;
    };
    static const Setting SETTINGS[];
    static const std::size_t SETTING_COUNT;

    explicit ReflectorConfig(std::string fileName);

    // The value of a setting as text: a number in decimal, a switch as 0 or 1.
    std::string valueText(const Setting& setting) const;

    // Reads the file. False only when it cannot be opened or read at all (a directory), after
    // writing "Couldn't open the .ini file - <name>" to standard error; any other file that
    // opens gives true.
    bool load();

    // What the last load() ignored or could not read as meant, one text a mistake, for the log:
    // an unknown section, an unknown key or one before the first section, and a value with no
    // leading number where a number is read (it reads as 0). The reading itself is unchanged.
    const std::vector<std::string>& warnings() const { return warnings_; }
    // What the last load() found that leaves the reflector unable to serve, one line each for
    // standard error and the log, naming the key and the file: a port that is not a plain
    // number from 0 to 65535, and no [Network] Port at all. Start-up ends on any of them.
    const std::vector<std::string>& errors() const { return errors_; }

    const std::string& fileName() const { return fileName_; }
    bool daemon() const { return daemon_; }
    std::string name() const { return name_; }
    std::string description() const { return description_; }
    uint32_t displayLevel() const { return displayLevel_; }
    uint32_t fileLevel() const { return fileLevel_; }
    std::string filePath() const { return filePath_; }
    std::string fileRoot() const { return fileRoot_; }
    // The local address of the YSF socket: empty for every address of both families.
    std::string networkAddress() const { return networkAddress_; }
    uint32_t port() const { return port_; }
    bool debug() const { return debug_; }
    // Threads that share the sends of one frame to many stations: 0 chooses from the cores,
    // 1 sends from the main loop alone; at most MAX_SEND_THREADS.
    uint32_t sendThreads() const { return sendThreads_; }
    static constexpr uint32_t MAX_SEND_THREADS = 16;

    // Abuse limits of [Network]; 0 turns each off.
    uint32_t talkTimeout() const { return talkTimeout_; }
    uint32_t blockTime() const { return blockTime_; }
    bool singleTalker() const { return singleTalker_; }
    uint32_t shortTakesPerMinute() const { return shortTakesPerMinute_; }
    uint32_t maxPacketRate() const { return maxPacketRate_; }
    uint32_t maxStatusRate() const { return maxStatusRate_; }
    uint32_t maxStatusTotal() const { return maxStatusTotal_; }
    uint32_t maxStations() const { return maxStations_; }
    uint32_t maxStationsPerAddress() const { return maxStationsPerAddress_; }
    uint32_t relayAfterPolls() const { return relayAfterPolls_; }
    // The bits of an IPv6 source that MaxStationsPerAddress counts as one address.
    uint32_t ipv6PrefixLength() const { return ipv6PrefixLength_; }

    // The status server of [Status]: port 0 for none.
    uint32_t statusPort() const { return statusPort_; }
    std::string statusAddress() const { return statusAddress_; }
    std::string statusHosts() const { return statusHosts_; }
    std::string allowOrigin() const { return allowOrigin_; }
    uint32_t maxEventClients() const { return maxEventClients_; }
    uint32_t connectionsPerAddress() const { return connectionsPerAddress_; }
    bool showAddresses() const { return showAddresses_; }
    uint32_t lastHeard() const { return lastHeard_; }
    // The page's link for each callsign, "%s" standing for it; empty for none.
    std::string callsignLinks() const { return callsignLinks_; }

    // The access list files of [Access]; empty for none.
    std::string blockList() const { return blockList_; }
    std::string allowList() const { return allowList_; }

    // The links file of [Links]: this room's links to other reflectors; empty for none.
    std::string linksFile() const { return linksFile_; }
    // Frames a second that one link may bring into the room, twice that saved up; 0: no bound.
    uint32_t linkFrameRate() const { return linkFrameRate_; }

    // The NATS servers of [Cluster], comma-separated URLs; empty: this room is one node alone.
    std::string clusterServers() const { return clusterServers_; }
    std::string clusterRoom() const { return clusterRoom_; }
    // Empty: the host's name.
    std::string clusterNode() const { return clusterNode_; }
    // NATS authentication, each optional: a credentials file, a token, a user and password.
    std::string clusterCredentials() const { return clusterCredentials_; }
    std::string clusterToken() const { return clusterToken_; }
    std::string clusterUser() const { return clusterUser_; }
    std::string clusterPassword() const { return clusterPassword_; }
    // Whether a bus outside this host may be joined without authentication.
    bool clusterAllowUnauthenticated() const { return clusterAllowUnauthenticated_; }
    // The nodes always admitted to the room, comma-separated names; empty: none named.
    std::string clusterNodes() const { return clusterNodes_; }

  private:
    enum class Section { None, General, Info, Log, Network, Access, Status, Links, Cluster };
    static constexpr std::pair<Section, const char*> SECTION_HEADERS[] = {
        {Section::General, "[General]"}, {Section::Info, "[Info]"},
        {Section::Log, "[Log]"},         {Section::Network, "[Network]"},
        {Section::Access, "[Access]"},   {Section::Status, "[Status]"},
        {Section::Links, "[Links]"},     {Section::Cluster, "[Cluster]"},
    };

    void handleSectionHeader(const char* line);
    void handleKeyLine(const char* line);
    // Stores `value` in the setting; a number that has no leading number is noted.
    void assign(const Setting& setting, const std::string& value, bool noteMistakes);
    void unknownKey(const std::string& key);
    // The errors and warnings of the ports as written (or not written) in the file.
    void checkPorts();
    const char* sectionName() const;

    std::string fileName_;
    Section section_ = Section::None;
    // Whether the keys now read stand under a section header that is not known.
    bool inUnknownSection_{};
    std::vector<std::string> warnings_;
    std::vector<std::string> errors_;
    // The ports' values as the file wrote them, in the order of SETTINGS; the last line wins.
    std::vector<std::pair<const Setting*, std::string>> portsWritten_;

    bool daemon_{};
    std::string name_;
    std::string description_;
    uint32_t displayLevel_{};
    uint32_t fileLevel_{};
    std::string filePath_;
    std::string fileRoot_;
    std::string networkAddress_;
    uint32_t port_{};
    bool debug_{};
    uint32_t sendThreads_{};
    uint32_t talkTimeout_{};
    uint32_t blockTime_{};
    bool singleTalker_{};
    uint32_t shortTakesPerMinute_{};
    uint32_t maxPacketRate_{};
    uint32_t maxStatusRate_{};
    uint32_t maxStatusTotal_{};
    uint32_t maxStations_{};
    uint32_t maxStationsPerAddress_{};
    uint32_t relayAfterPolls_{};
    uint32_t ipv6PrefixLength_{};
    uint32_t statusPort_{};
    std::string statusAddress_{};
    std::string statusHosts_{};
    std::string allowOrigin_{};
    uint32_t maxEventClients_{};
    uint32_t connectionsPerAddress_{};
    bool showAddresses_{};
    uint32_t lastHeard_{};
    std::string callsignLinks_;
    std::string blockList_;
    std::string allowList_;
    std::string linksFile_;
    uint32_t linkFrameRate_{};
    std::string clusterServers_;
    std::string clusterRoom_;
    std::string clusterNode_;
    std::string clusterCredentials_;
    std::string clusterToken_;
    std::string clusterUser_;
    std::string clusterPassword_;
    bool clusterAllowUnauthenticated_{};
    std::string clusterNodes_;
};

// The leading decimal number of `value`: white space skipped, an optional sign, digits up to
// the first other character; 0 without digits. Beyond the signed 32-bit range the number is
// held at INT32_MAX or INT32_MIN. The result is kept as 32 bits, so "-1" gives 4294967295.
uint32_t configInteger(const std::string& value);
