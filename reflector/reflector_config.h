#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "relay/relay.h"
#include "status/status_outputs.h"
#include "support/log.h"
#include "support/settings_file.h"

// Every setting of the reflector, each kept in the one field its user reads.
struct ReflectorSettings {
    bool daemon = false;
    // [Info]: the room's name and description, cut or padded to 16 and 14 characters for the
    // status reply and the status.
    std::string name;
    std::string description;
    LogSettings log;
    // Most of [Network], [Links] MaxFrameRate, the status's ShowAddresses and
    // LastHeard, and [Cluster].
    RelaySettings relay;
    StatusOutputs::Settings status;
    // The page's link for each callsign, "%s" standing for it; empty for none.
    std::string callsignLinks;
    // The access list files of [Access]; empty for none.
    std::string blockList;
    std::string allowList;
    // The links file of [Links]: this room's links to other reflectors; empty for none.
    std::string linksFile;
    // The rooms file of [Rooms]: the rooms served by DG-ID on the one port; empty for one room.
    std::string roomsFile;

    bool operator==(const ReflectorSettings&) const = default;
};

// The reflector's settings, read from an .ini file with the sections [General], [Info], [Log],
// [Network], [Access], [Status], [Links], [Rooms] and [Cluster]. Every key stands in one table,
// TABLE, with its section, kind, default, bound and the field of ReflectorSettings it fills:
// reading, the defaults, the warnings for unknown keys and the check of the documentation all come
// from it. Construction sets the defaults and touches no file.
class ReflectorConfig {
  public:
    // One row of the table: a setting whose field is found in a ReflectorSettings.
    struct Row {
        const char* section;
        const char* key;
        Setting::Kind kind;
        uint32_t most;
        Setting::Field (*field)(ReflectorSettings&);
    };
    static const std::vector<Row>& table();
    // The text of row `row`'s default, as the file would write it: what its field holds in
    // ReflectorSettings{}, so that each default is written once, in the settings' types.
    static const std::string& defaultText(std::size_t row);

    explicit ReflectorConfig(std::string fileName);
    ReflectorConfig(const ReflectorConfig& other);
    ReflectorConfig& operator=(const ReflectorConfig&) = delete;

    // Reads the file; false only when it cannot be opened or read at all (SettingsFile::load).
    bool load();

    const ReflectorSettings& settings() const { return settings_; }
    // What the last load() ignored or could not read as meant (SettingsFile::warnings), and a
    // YSF port written as 0.
    const std::vector<std::string>& warnings() const { return warnings_; }
    // What the last load() found that leaves the reflector unable to serve, one line each for
    // standard error and the log, naming the key and the file: a port that is not a plain
    // number from 0 to 65535, no [Network] Port at all, and TrustedProxies that are not
    // addresses or blocks. Start-up ends on any of them.
    const std::vector<std::string>& errors() const { return errors_; }
    const std::string& fileName() const { return file.fileName(); }
    // The value of the table's row `row` as text (SettingsFile::valueText).
    std::string valueText(std::size_t row) const;

  private:
    // The errors and warnings of the ports as written (or not written) in the file.
    void checkPorts();
    void checkTrustedProxies();
    void checkAprs();

    ReflectorSettings settings_;
    SettingsFile file;
    std::vector<std::string> warnings_;
    std::vector<std::string> errors_;
};
