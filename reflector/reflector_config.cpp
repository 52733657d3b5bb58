#include "reflector/reflector_config.h"

#include <cstring>
#include <utility>

#include "federation/aprs_client.h"
#include "relay/fan_out.h"
#include "relay/position_reports.h"
#include "status/client_addresses.h"

namespace {

using Kind = Setting::Kind;
using S = ReflectorSettings;
using Row = ReflectorConfig::Row;

// The field reached from the settings through `members`, one member of each part in turn.
template <auto... members>
Setting::Field at(ReflectorSettings& settings) {
    // The fold applies the member pointers from left to right: at<&S::status, &Status::server,
    // &Server::hosts> gives &settings.status.server.hosts. With the path in the template
    // arguments, each instantiation is a plain function that a Row can hold as a pointer.
    return &(settings.*....*members);
}

std::vector<Setting> boundTo(ReflectorSettings& settings) {
    std::vector<Setting> bound;
    const auto& table = ReflectorConfig::table();
    for (std::size_t row = 0; row < table.size(); ++row) {
        bound.push_back({table[row].section, table[row].key, table[row].kind,
                         ReflectorConfig::defaultText(row).c_str(), table[row].most,
                         table[row].field(settings)});
    }
    return bound;
}

}  // namespace

// One row a key; its default is its field's in ReflectorSettings{}.
const std::vector<Row>& ReflectorConfig::table() {
    using R = RelaySettings;
    using Talk = FramePath::Settings;
    using Limits = RateLimits::Settings;
    using Admission = StationAdmission::Settings;
    using Status = StatusOutputs::Settings;
    using Server = StatusServerOptions;
    using Cluster = ClusterSettings;
    using Network = ReflectorNetwork::Settings;
    using Sending = FanOut::Settings;
    using Publisher = StatusPublisher::Settings;
    using Aprs = AprsSettings;
    static const std::vector<Row> rows = {
        {"[General]", "Daemon", Kind::Switch, 0, at<&S::daemon>},
        {"[Info]", "Name", Kind::Text, 0, at<&S::name>},
        {"[Info]", "Description", Kind::Text, 0, at<&S::description>},
        {"[Log]", "DisplayLevel", Kind::Number, 0, at<&S::log, &LogSettings::displayLevel>},
        {"[Log]", "FileLevel", Kind::Number, 0, at<&S::log, &LogSettings::fileLevel>},
        {"[Log]", "FilePath", Kind::Text, 0, at<&S::log, &LogSettings::filePath>},
        {"[Log]", "FileRoot", Kind::Text, 0, at<&S::log, &LogSettings::fileRoot>},
        {"[Network]", "Address", Kind::Text, 0, at<&S::relay, &R::network, &Network::address>},
        {"[Network]", "Port", Kind::Port, 0, at<&S::relay, &R::network, &Network::port>},
        {"[Network]", "Debug", Kind::Switch, 0, at<&S::relay, &R::network, &Network::debug>},
        {"[Network]", "SendThreads", Kind::Number, FanOut::MAX_SENDER_THREADS,
         at<&S::relay, &R::fanOut, &Sending::sendThreads>},
        {"[Network]", "TalkTimeout", Kind::Number, 0,
         at<&S::relay, &R::talk, &Talk::talkTimeoutSeconds>},
        {"[Network]", "BlockTime", Kind::Number, 0,
         at<&S::relay, &R::talk, &Talk::blockTimeSeconds>},
        {"[Network]", "SingleTalker", Kind::Switch, 0,
         at<&S::relay, &R::talk, &Talk::singleTalker>},
        {"[Network]", "ShortTakesPerMinute", Kind::Number, 0,
         at<&S::relay, &R::talk, &Talk::shortTakesPerMinute>},
        {"[Network]", "MaxPacketRate", Kind::Number, 0,
         at<&S::relay, &R::limits, &Limits::maxPacketRate>},
        {"[Network]", "MaxStatusRate", Kind::Number, 0,
         at<&S::relay, &R::limits, &Limits::maxStatusRate>},
        {"[Network]", "MaxStatusTotal", Kind::Number, 0,
         at<&S::relay, &R::limits, &Limits::maxStatusTotal>},
        {"[Network]", "MaxStations", Kind::Number, 0,
         at<&S::relay, &R::admission, &Admission::maxStations>},
        {"[Network]", "MaxStationsPerAddress", Kind::Number, 0,
         at<&S::relay, &R::admission, &Admission::maxStationsPerAddress>},
        {"[Network]", "RelayAfterPolls", Kind::Number, 0,
         at<&S::relay, &R::fanOut, &Sending::relayAfterPolls>},
        {"[Network]", "IPv6PrefixLength", Kind::Number, 128, at<&S::relay, &R::ipv6PrefixLength>},
        {"[Access]", "BlockList", Kind::Text, 0, at<&S::blockList>},
        {"[Access]", "AllowList", Kind::Text, 0, at<&S::allowList>},
        {"[Status]", "Port", Kind::Port, 0, at<&S::status, &Status::port>},
        {"[Status]", "Address", Kind::Text, 0, at<&S::status, &Status::server, &Server::address>},
        {"[Status]", "Hosts", Kind::Text, 0, at<&S::status, &Status::server, &Server::hosts>},
        {"[Status]", "AllowOrigin", Kind::Text, 0,
         at<&S::status, &Status::server, &Server::allowOrigin>},
        {"[Status]", "MaxConnections", Kind::Number, 0,
         at<&S::status, &Status::server, &Server::maxConnections>},
        {"[Status]", "MaxEventClients", Kind::Number, 0,
         at<&S::status, &Status::server, &Server::maxEventClients>},
        {"[Status]", "ConnectionsPerAddress", Kind::Number, 0,
         at<&S::status, &Status::server, &Server::connectionsPerAddress>},
        {"[Status]", "TrustedProxies", Kind::Text, 0,
         at<&S::status, &Status::server, &Server::trustedProxies>},
        {"[Status]", "ShowAddresses", Kind::Switch, 0,
         at<&S::relay, &R::publisher, &Publisher::showAddresses>},
        {"[Status]", "ShowHost", Kind::Switch, 0,
         at<&S::status, &Status::server, &Server::showHost>},
        {"[Status]", "LastHeard", Kind::Number, 0,
         at<&S::relay, &R::publisher, &Publisher::lastHeard>},
        {"[Status]", "CallsignLinks", Kind::Text, 0, at<&S::callsignLinks>},
        {"[Links]", "File", Kind::Text, 0, at<&S::linksFile>},
        {"[Links]", "MaxFrameRate", Kind::Number, 0, at<&S::relay, &R::linkFrameRate>},
        {"[Rooms]", "File", Kind::Text, 0, at<&S::roomsFile>},
        {"[Rooms]", "Home", Kind::Number, RoomDirectory::DG_IDS - 1, at<&S::relay, &R::homeRoom>},
        {"[Rooms]", "ReturnAfter", Kind::Number, 0, at<&S::relay, &R::returnAfterSeconds>},
        {"[Cluster]", "Servers", Kind::List, 0, at<&S::relay, &R::cluster, &Cluster::servers>},
        {"[Cluster]", "Room", Kind::Text, 0, at<&S::relay, &R::cluster, &Cluster::room>},
        {"[Cluster]", "Node", Kind::Text, 0, at<&S::relay, &R::cluster, &Cluster::node>},
        {"[Cluster]", "Credentials", Kind::Text, 0,
         at<&S::relay, &R::cluster, &Cluster::credentials>},
        {"[Cluster]", "Token", Kind::Text, 0, at<&S::relay, &R::cluster, &Cluster::token>},
        {"[Cluster]", "User", Kind::Text, 0, at<&S::relay, &R::cluster, &Cluster::user>},
        {"[Cluster]", "Password", Kind::Text, 0, at<&S::relay, &R::cluster, &Cluster::password>},
        {"[Cluster]", "AllowUnauthenticated", Kind::Switch, 0,
         at<&S::relay, &R::cluster, &Cluster::allowUnauthenticated>},
        {"[Cluster]", "Nodes", Kind::List, 0, at<&S::relay, &R::cluster, &Cluster::knownNodes>},
        {"[APRS]", "Server", Kind::Text, 0, at<&S::relay, &R::aprs, &Aprs::server>},
        {"[APRS]", "Callsign", Kind::Text, 0, at<&S::relay, &R::aprs, &Aprs::callsign>},
        {"[APRS]", "Passcode", Kind::Text, 0, at<&S::relay, &R::aprs, &Aprs::passcode>},
        {"[APRS]", "Comment", Kind::Text, 0, at<&S::relay, &R::aprs, &Aprs::comment>},
        {"[APRS]", "Interval", Kind::Number, 86400,
         at<&S::relay, &R::aprs, &Aprs::intervalSeconds>},
    };
    return rows;
}

const std::string& ReflectorConfig::defaultText(std::size_t row) {
    static const std::vector<std::string> texts = [] {
        ReflectorSettings defaults;
        std::vector<std::string> made;
        for (const Row& each : table()) {
            made.push_back(SettingsFile::valueText(
                {each.section, each.key, each.kind, "", each.most, each.field(defaults)}));
        }
        return made;
    }();
    return texts.at(row);
}

// settings_ is declared before `file` and so is constructed first. In the other order, the
// members' own initialisers would overwrite the defaults written through the bindings.
ReflectorConfig::ReflectorConfig(std::string fileName)
    : file(std::move(fileName), boundTo(settings_)) {}

// Copying `file` itself would carry over bindings that point into `other`, so a new one is bound
// to this object's settings_ under the same file name. The warnings and errors come along as they
// were.
ReflectorConfig::ReflectorConfig(const ReflectorConfig& other)
    : file(other.fileName(), boundTo(settings_)),
      warnings_(other.warnings_),
      errors_(other.errors_) {
    // After the file set the defaults through the rows bound to this copy.
    settings_ = other.settings_;
}

bool ReflectorConfig::load() {
    errors_.clear();
    if (!file.load()) {
        warnings_.clear();
        return false;
    }
    warnings_ = file.warnings();
    checkPorts();
    checkTrustedProxies();
    checkAprs();
    return true;
}

// `row` counts as in table() and is not checked here, so it must be below table().size().
std::string ReflectorConfig::valueText(std::size_t row) const {
    return SettingsFile::valueText(file.settings()[row]);
}

void ReflectorConfig::checkAprs() {
    const AprsSettings& aprs = settings_.relay.aprs;
    if (aprs.server.empty()) {
        return;
    }
    if (!AprsClient::hostAndPort(aprs.server)) {
        errors_.push_back("Cannot use Server \"" + aprs.server + "\" in [APRS] of " + fileName() +
                          ": write HOST:PORT, such as Server=rotate.aprs2.net:14580");
    }
    if (!isAprsSource(aprs.callsign) || aprs.passcode.empty()) {
        errors_.push_back("No Callsign and Passcode in [APRS] of " + fileName() +
                          ": APRS-IS takes positions only from a callsign (such as G4ABC-10) "
                          "with its passcode");
    }
}

void ReflectorConfig::checkTrustedProxies() {
    const std::string& proxies = settings_.status.server.trustedProxies;
    if (!ClientAddresses::proxiesFromText(proxies)) {
        errors_.push_back("Cannot use TrustedProxies \"" + proxies + "\" in [Status] of " +
                          fileName() +
                          ": write addresses or CIDR blocks separated by commas, such as "
                          "TrustedProxies=127.0.0.1, ::1");
    }
}

void ReflectorConfig::checkPorts() {
    constexpr uint32_t HIGHEST_PORT = 65535;
    // Goes by kind, so a port added to the table is checked too. The written text is needed
    // because a field holding 0 cannot tell a missing key from a written 0: both ports default to
    // 0.
    for (const Setting& setting : file.settings()) {
        if (setting.kind != Kind::Port) {
            continue;
        }
        const std::string where =
            std::string(setting.key) + " in " + setting.section + " of " + fileName();
        // The [Network] port must be written, even if as 0, while a [Status] port that is absent
        // or 0 passes without a word.
        const bool ysfPort = std::strcmp(setting.section, "[Network]") == 0;
        const std::optional<std::string> written = file.written(setting);
        if (!written) {
            if (ysfPort) {
                errors_.push_back("No " + where + ": write " + setting.key + "=42000, or " +
                                  setting.key + "=0 for no UDP socket");
            }
            continue;
        }
        const std::string& value = *written;
        // The length is limited before configInteger() runs, so the number is at most 99999. 42000
        // passes, 70000 is plain but above HIGHEST_PORT, and 042000 is refused for its six digits.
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
        // Drops these characters wherever they stand, so "= 42000" becomes 42000 and the message
        // can offer the line to write. Others, such as the minus in -42000, stay and rule the
        // suggestion out.
        std::erase_if(digits, [](char c) { return c == ' ' || c == '\t' || c == '='; });
        // The lowest number suggested is 1, so "= 0" gets the general hint instead.
        const bool meant = !digits.empty() && digits.size() <= 5 &&
                           digits.find_first_not_of("0123456789") == std::string::npos &&
                           configInteger(digits) >= 1 && configInteger(digits) <= HIGHEST_PORT;
        errors_.push_back("Cannot use " + std::string(setting.key) + " \"" + value + "\" in " +
                          setting.section + " of " + fileName() + ": " +
                          (meant ? "write " + std::string(setting.key) + "=" + digits
                                 : "a port is a number from 1 to 65535"));
    }
}
