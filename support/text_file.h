#pragma once

#include <optional>
#include <string>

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
