#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/station/arguments.h"
#include "tools/station/station_socket.h"
#include "tools/station/target.h"

// Pieces that several subcommands share.

// Writes "tarnwell-station COMMAND: ERROR" and the command's usage on standard error, and
// gives the exit status for bad arguments.
int badArguments(const char* command, const std::string& error, const char* usage);

struct CommandStart {
    Arguments arguments;
    // The reflector named by the first positional argument.
    Target target;
};

// Reads the words of subcommand `command`, which takes the options `known` and exactly
// `positionalCount` positional arguments, HOST[:PORT] first. None when the command is done
// already: `exitStatus` is then 0 after printing help, 2 after writing a complaint and the
// usage (`positionalHint` says what the positional arguments are).
std::optional<CommandStart> startCommand(const char* command, const std::vector<std::string>& words,
                                         const std::set<std::string>& known,
                                         std::size_t positionalCount, const char* positionalHint,
                                         const char* usage, int& exitStatus);

// True for a valid callsign; otherwise writes a complaint and the usage.
bool checkCallsign(const char* command, const std::string& callsign, const char* usage);

// Sends a poll as `callsign` and waits up to `timeoutMs` for the reflector's poll back, then
// polls once more so that a reflector that relays only from a station's second poll on
// relays to it at once.
bool linkAs(const StationSocket& socket, const std::string& callsign, int timeoutMs);

// The field with its trailing spaces removed, for printing.
std::string trimmed(const std::string& field);
