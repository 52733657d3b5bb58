#pragma once

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// The whole text of a regular file; none when it is no regular file or cannot be read.
std::optional<std::string> readTextFile(const std::string& path);

// What `parse(text, why)` makes of the file's text, none with "FILE: cannot be read" or
// "FILE:" and the parser's "LINE: why" in `error`.
template <typename Parse>
auto loadTextFile(const std::string& path, std::string& error, Parse parse)
    -> decltype(parse(std::string(), error)) {
    const auto text = readTextFile(path);
    if (!text) {
        error = path + ": cannot be read";
        return std::nullopt;
    }
    std::string why;
    auto parsed = parse(*text, why);
    if (!parsed) {
        error = path + ":" + why;
    }
    return parsed;
}

// The entries of a list file's text, one a line, as `parseLine(line, lineNumber, why)` makes
// them; blank lines and lines whose first character other than a space is '#' are skipped.
// None, with "LINE: why" in `error`, at the first line it refuses.
template <typename ParseLine>
auto parseListLines(const std::string& text, std::string& error, ParseLine parseLine)
    -> std::optional<std::vector<typename decltype(parseLine(text, 0u, error))::value_type>> {
    std::vector<typename decltype(parseLine(text, 0u, error))::value_type> entries;
    std::istringstream lines(text);
    uint32_t lineNumber = 0;
    for (std::string line; std::getline(lines, line);) {
        ++lineNumber;
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        std::string why;
        auto entry = parseLine(line, lineNumber, why);
        if (!entry) {
            error = std::to_string(lineNumber) + ": " + why;
            return std::nullopt;
        }
        entries.push_back(std::move(*entry));
    }
    return entries;
}
