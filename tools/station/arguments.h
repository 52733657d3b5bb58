#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The words of one subcommand: positional arguments and "--name value" options, where only
// the names in `known` are accepted; "--help" or "-h" anywhere asks for help.
struct Arguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    bool help = false;
};

// None, with the reason in `error`, for an unknown option or one without its value.
std::optional<Arguments> parseArguments(const std::vector<std::string>& words,
                                        const std::set<std::string>& known, std::string& error);

// The whole number given for option `name`, or `fallback` when it is absent; none, with the
// reason in `error`, when it is not a number from `least` to `most`.
std::optional<int64_t> numberOption(const Arguments& arguments, const std::string& name,
                                    int64_t fallback, int64_t least, int64_t most,
                                    std::string& error);

// The text given for option `name`, or `fallback`.
std::string textOption(const Arguments& arguments, const std::string& name,
                       const std::string& fallback);
