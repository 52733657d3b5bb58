/*
 * Turns the text of a links file into LinkEntry values, or into an error for the first bad line.
 * loadLinkFile() hands parseLinkFile() to the file reader; parseLinkFile() gives each line to
 * parseLine() and watches for repeated names. parseLine() splits the line into words and checks
 * them from left to right, and whichever check fails sets the error text.
 */
#include "federation/link_file.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <sstream>

#include "federation/names.h"
#include "network/packets.h"
#include "network/protocol.h"
#include "platform/ip_address.h"
#include "support/text_file.h"

namespace {

constexpr std::size_t LONGEST_NAME = 32;
constexpr char RECEIVE_ONLY[] = "receive-only";
constexpr char ROOM[] = "room=";
constexpr char DG_ID[] = "dgid=";

// A DG-ID of one or two digits, 0 to 99.
std::optional<uint8_t> dgIdOf(const std::string& digits) {
    // Length and digits are checked before std::stoul, which would throw on an empty or
    // non-numeric string. A leading zero is allowed: "07" gives 7.
    if (digits.empty() || digits.size() > 2 ||
        !std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
        return std::nullopt;
    }
    return static_cast<uint8_t>(std::stoul(digits));
}

// Looks at length and characters only, so an IPv4 address passes as well. A colon never does,
// which where() relies on.
bool isHostName(const std::string& host) {
    return !host.empty() && host.size() <= 253 && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-';
    });
}

// "HOST:PORT" or "[IPV6]:PORT" into the entry; false with why in `error`.
bool parseWhere(const std::string& token, LinkEntry& entry, std::string& error) {
    std::string host;
    std::string port;
    if (!token.empty() && token[0] == '[') {
        const std::size_t close = token.find(']');
        // In "[::1]:42000" the bracket closes at 4 and the colon must stand at 5, so the host is
        // "::1" and the port starts at 6.
        if (close == std::string::npos || close + 1 >= token.size() || token[close + 1] != ':') {
            error = "'" + token + "' is no [IPV6]:PORT";
            return false;
        }
        host = token.substr(1, close - 1);
        port = token.substr(close + 2);
        const auto address = platform::ipAddressFromText(host);
        // An IPv4 address in its mapped IPv6 form is refused too.
        if (!address || platform::isMappedIpv4(*address)) {
            error = "'" + host + "' is no IPv6 address";
            return false;
        }
    } else {
        const std::size_t colon = token.find(':');
        // A second colon means an IPv6 address without brackets, where the start of the port could
        // not be told.
        if (colon == std::string::npos || token.find(':', colon + 1) != std::string::npos) {
            error = "'" + token + "' is no HOST:PORT (write an IPv6 address as [ADDRESS]:PORT)";
            return false;
        }
        host = token.substr(0, colon);
        port = token.substr(colon + 1);
        if (!isHostName(host)) {
            error = "'" + host + "' is no host name or IPv4 address";
            return false;
        }
    }
    // The order matters: at most five digits are let through to std::stoul, so it can neither
    // throw nor overflow, and 99999 is then caught by the range.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }) ||
        std::stoul(port) < 1 || std::stoul(port) > 65535) {
        error = "bad port '" + port + "': give a number from 1 to 65535";
        return false;
    }
    // The entry is touched only once both host and port have passed.
    entry.host = host;
    entry.port = static_cast<uint16_t>(std::stoul(port));
    return true;
}

// Counts the characters before padding. The range from '!' to '~' shuts out spaces, control
// characters and every byte beyond ASCII.
bool isCallsign(const std::string& callsign) {
    return !callsign.empty() && callsign.size() <= ysf::CALLSIGN_LENGTH &&
           std::all_of(callsign.begin(), callsign.end(),
                       [](char c) { return c > ' ' && c <= '~'; });
}

std::optional<LinkEntry> parseLine(const std::string& line, std::string& error) {
    std::istringstream words(line);
    std::vector<std::string> tokens;
    for (std::string token; words >> token;) {
        tokens.push_back(token);
    }
    // Three words are required, and each of the three options can add one.
    if (tokens.size() < 3 || tokens.size() > 6) {
        error = "a link is NAME HOST:PORT CALLSIGN [receive-only] [room=N] [dgid=M]";
        return std::nullopt;
    }
    LinkEntry entry;
    entry.name = tokens[0];
    if (!isPeerName(entry.name, LONGEST_NAME)) {
        error = "'" + entry.name + "' is no link name (up to 32 letters, digits, '.', '_', '-')";
        return std::nullopt;
    }
    if (!parseWhere(tokens[1], entry, error)) {
        return std::nullopt;
    }
    if (!isCallsign(tokens[2])) {
        error = "'" + tokens[2] + "' is no callsign (1 to 10 printable characters)";
        return std::nullopt;
    }
    // Padded here, so that sameLink() compares callsigns of one width.
    entry.callsign = ysf::fixedWidth(tokens[2], ysf::CALLSIGN_LENGTH);
    // dgId is 0 by default, so its value cannot show whether dgid= was given; without this flag
    // "dgid=0 dgid=5" would pass. The other two options show it in their own fields.
    bool dgIdGiven = false;
    for (std::size_t at = 3; at < tokens.size(); ++at) {
        const std::string& token = tokens[at];
        // The options may come in any order. One given twice fails its own condition and falls
        // through to the last branch, which reports it.
        if (token == RECEIVE_ONLY && !entry.receiveOnly) {
            entry.receiveOnly = true;
        } else if (token.starts_with(ROOM) && !entry.room) {
            entry.room = dgIdOf(token.substr(std::strlen(ROOM)));
            if (!entry.room) {
                error = "'" + token + "' is no room=N with N from 0 to 99";
                return std::nullopt;
            }
        } else if (token.starts_with(DG_ID) && !dgIdGiven) {
            const auto dgId = dgIdOf(token.substr(std::strlen(DG_ID)));
            if (!dgId) {
                error = "'" + token + "' is no dgid=M with M from 0 to 99";
                return std::nullopt;
            }
            entry.dgId = *dgId;
            dgIdGiven = true;
        } else {
            error = "'" + token + "' is not receive-only, room=N or dgid=M, each at most once";
            return std::nullopt;
        }
    }
    return entry;
}

}  // namespace

// The line number is left out so that Links::apply() keeps a running link when its line only moves
// within the file.
bool LinkEntry::sameLink(const LinkEntry& other) const {
    return name == other.name && host == other.host && port == other.port &&
           callsign == other.callsign && receiveOnly == other.receiveOnly && room == other.room &&
           dgId == other.dgId;
}

std::string LinkEntry::where() const {
    // Only an IPv6 address has a colon in `host`, and parseWhere() stored it without its brackets.
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<std::vector<LinkEntry>> parseLinkFile(const std::string& text, std::string& error) {
    std::set<std::string> names;
    return parseListLines(text, error,
                          [&names](const std::string& line, uint32_t lineNumber,
                                   std::string& why) -> std::optional<LinkEntry> {
                              auto entry = parseLine(line, why);
                              // insert() reports false in `second` when the name is already in the
                              // set, which lasts for one parse only.
                              if (entry && !names.insert(entry->name).second) {
                                  why =
                                      "the name " + entry->name + " stands on an earlier line too";
                                  return std::nullopt;
                              }
                              if (entry) {
                                  entry->lineNumber = lineNumber;
                              }
                              return entry;
                          });
}

std::optional<std::vector<LinkEntry>> loadLinkFile(const std::string& path, std::string& error) {
    return loadTextFile(path, error, parseLinkFile);
}
