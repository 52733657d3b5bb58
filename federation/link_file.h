#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The links of a room to other rooms, one a line of the links file:
//   NAME HOST:PORT CALLSIGN [receive-only] [room=N] [dgid=M]
// NAME of 1 to 32 letters, digits, '.', '_' or '-', each name once; HOST a name or an IPv4
// address, or an IPv6 address in brackets ("[2001:db8::1]:42000"); CALLSIGN 1 to 10 printable
// characters without spaces, the gateway callsign this room uses on the far side; with rooms by
// DG-ID, N (0-99) the room whose frames go up the link and into which its frames come (the home
// room when not given) and M (0-99) the DG-ID written into the frames sent up (0 when not
// given). Blank lines and lines whose first character other than a space is '#' are skipped.
struct LinkEntry {
    std::string name;
    std::string host;
    uint16_t port = 0;
    std::string callsign;  // padded with spaces to 10
    bool receiveOnly = false;
    std::optional<uint8_t> room;
    uint8_t dgId = 0;
    uint32_t lineNumber = 0;

    // The same link: every field but the line it stands on.
    bool sameLink(const LinkEntry& other) const;
    // "HOST:PORT" as written, brackets around an IPv6 address.
    std::string where() const;
};

// The links of `text`; none, with "LINE: why" in `error`, at the first malformed line.
std::optional<std::vector<LinkEntry>> parseLinkFile(const std::string& text, std::string& error);

// Reads and parses a links file; none, with "FILE:LINE: why" or "FILE: why" in `error`.
std::optional<std::vector<LinkEntry>> loadLinkFile(const std::string& path, std::string& error);
