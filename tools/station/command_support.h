#pragma once

#include <optional>
#include <string>

#include "tools/station/arguments.h"
#include "tools/station/station_socket.h"
#include "tools/station/target.h"

// Pieces that several subcommands share.

// Writes "tarnwell-station COMMAND: ERROR" and the command's usage on standard error, and
// gives the exit status for bad arguments.
int badArguments(const char* command, const std::string& error, const char* usage);

// The target of positional argument 0, or none after writing why on standard error.
std::optional<Target> targetArgument(const char* command, const Arguments& arguments,
                                     const char* usage);

// Sends a poll as `callsign` and waits up to `timeoutMs` for the reflector's poll back.
bool linkAs(const StationSocket& socket, const std::string& callsign, int timeoutMs);

// Makes SIGINT and SIGTERM set a flag instead of ending the process, so a station can unlink.
void catchStopSignals();
bool stopRequested();

// The field with its trailing spaces removed, for printing.
std::string trimmed(const std::string& field);
