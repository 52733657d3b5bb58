#pragma once

#include <optional>
#include <string>
#include <vector>

#include "relay/room_directory.h"

// The rooms file of [Rooms] File, one room a line:
//   DGID NAME [DESCRIPTION]
// DGID a number from 0 to 99, each once; NAME 1 to 16 letters, digits, '_' or '-', each once;
// DESCRIPTION the rest of the line, up to 64 printable characters. Blank lines and lines
// whose first character other than a space is '#' are skipped.

// The rooms of `text`; none, with "LINE: why" in `error`, at the first malformed line.
std::optional<std::vector<Room>> parseRoomsFile(const std::string& text, std::string& error);

// Reads and parses a rooms file; none, with "FILE:LINE: why" or "FILE: why" in `error`.
std::optional<std::vector<Room>> loadRoomsFile(const std::string& path, std::string& error);
