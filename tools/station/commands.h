#pragma once

#include <string>
#include <vector>

// The subcommands of tarnwell-station. Each takes the words after its name and returns the
// exit status: 0 success, 1 the reflector did not answer as it should, 2 bad arguments.
int runStatusCommand(const std::vector<std::string>& words);
int runLinkCommand(const std::vector<std::string>& words);
int runTalkCommand(const std::vector<std::string>& words);
int runLoadCommand(const std::vector<std::string>& words);

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_NO_ANSWER = 1;
inline constexpr int EXIT_BAD_ARGUMENTS = 2;
