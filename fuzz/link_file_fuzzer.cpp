// The links file parser on any content. What must hold: a refusal names a line that exists;
// a parsed file keeps one link a line that is not blank or a comment, in order, each named
// once, with a name of link-name characters, a port from 1 to 65535 and a callsign of 10
// characters; and each link's HOST:PORT, written out again, reads back as the same link.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "federation/link_file.h"

namespace {

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

std::size_t countLinkLines(const std::string& text) {
    std::istringstream lines(text);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t first = line.find_first_not_of(" \t\r");
        count += first != std::string::npos && line[first] != '#' ? 1 : 0;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto links = parseLinkFile(text, error);
    if (!links) {
        const unsigned long line = std::strtoul(error.c_str(), nullptr, 10);
        require(line >= 1 && line <= static_cast<unsigned long>(
                                         std::count(text.begin(), text.end(), '\n') + 1),
                "a refusal names a line of the file");
        return 0;
    }
    require(links->size() == countLinkLines(text), "one link a line that is no comment");
    std::set<std::string> names;
    uint32_t previousLine = 0;
    for (const LinkEntry& link : *links) {
        require(names.insert(link.name).second, "each name once");
        require(!link.name.empty() &&
                    std::all_of(link.name.begin(), link.name.end(),
                                [](char c) {
                                    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
                                           c == '.' || c == '_' || c == '-';
                                }),
                "a name of link-name characters");
        require(link.port >= 1, "a port from 1");
        require(link.callsign.size() == 10, "a callsign of 10 characters");
        require(link.lineNumber > previousLine, "in the order of the file");
        previousLine = link.lineNumber;

        std::string again;
        const std::string line = "x " + link.where() + " C\n";
        const auto reread = parseLinkFile(line, again);
        require(reread && reread->size() == 1 && (*reread)[0].host == link.host &&
                    (*reread)[0].port == link.port,
                "HOST:PORT reads back as written");
    }
    return 0;
}
