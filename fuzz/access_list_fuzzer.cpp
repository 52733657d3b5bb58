// The access-list parser and matcher on any content. The first byte splits the input: what
// follows up to that offset is a list file, the rest a callsign field and an address to match.
// What must hold: parsing never fails without naming a line that exists; a parsed list keeps
// one rule a line that is not blank or a comment; every exact callsign rule matches itself in
// any letter case and every address or block its own address; a match agrees with a plain
// recursive reading of the pattern rules, against the form of the field that the rule is
// matched with; the bare callsign of any field is letters and digits only, begins the field
// as received, and is matched by a rule that names it.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ip_address.h"
#include "policy/access_list.h"
#include "policy/callsign_forms.h"

namespace {

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

// The rules read plainly: matches[p][t] tells whether the first p characters of the pattern
// match the first t of the text.
bool plainMatch(const std::string& pattern, const std::string& text) {
    std::vector<std::vector<bool>> matches(pattern.size() + 1,
                                           std::vector<bool>(text.size() + 1, false));
    matches[0][0] = true;
    for (std::size_t p = 1; p <= pattern.size(); ++p) {
        const char c = pattern[p - 1];
        for (std::size_t t = 0; t <= text.size(); ++t) {
            if (c == '*') {
                matches[p][t] = matches[p - 1][t] || (t > 0 && matches[p][t - 1]);
            } else if (t > 0) {
                const bool same =
                    c == '?' || std::toupper(static_cast<unsigned char>(c)) ==
                                    std::toupper(static_cast<unsigned char>(text[t - 1]));
                matches[p][t] = same && matches[p - 1][t - 1];
            }
        }
    }
    return matches[pattern.size()][text.size()];
}

std::size_t countRuleLines(const std::string& text) {
    std::istringstream lines(text);
    std::size_t rules = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t first = line.find_first_not_of(" \t\r\n");
        if (first != std::string::npos && line[first] != '#') {
            ++rules;
        }
    }
    return rules;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::size_t split = std::min<std::size_t>(data[0], size - 1);
    const std::string text(reinterpret_cast<const char*>(data + 1), split);
    std::string probe(reinterpret_cast<const char*>(data + 1 + split), size - 1 - split);

    std::string error;
    const auto list = AccessList::parse(text, error);
    if (!list) {
        const unsigned long line = std::strtoul(error.c_str(), nullptr, 10);
        require(line >= 1 && line <= static_cast<unsigned long>(
                                         std::count(text.begin(), text.end(), '\n') + 1),
                "a refusal names a line of the list");
        return 0;
    }
    require(list->size() == countRuleLines(text), "one rule a line that is no comment");

    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string token;
        words >> token;
        if (token.empty() || token[0] == '#') {
            continue;
        }
        if (const auto address = platform::ipAddressFromText(token.substr(0, token.find('/')))) {
            require(list->matchAddress(*address) != nullptr, "a block matches its own address");
        }
        if (token.size() > 10) {
            continue;
        }
        if (token.find_first_of("*?./:") == std::string::npos &&
            std::isalpha(static_cast<unsigned char>(token[0]))) {
            std::string field = token;
            for (char& c : field) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            field.resize(10, ' ');
            require(list->matchCallsign(field.c_str()) != nullptr, "an exact rule matches itself");
        }
    }

    probe.resize(10, ' ');
    const std::string callsign = normalisedCallsign(probe.c_str());
    const std::string received = receivedCallsign(probe.c_str());
    require(std::all_of(callsign.begin(), callsign.end(),
                        [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }),
            "a bare callsign is letters and digits");
    require(received.compare(0, callsign.size(), callsign) == 0,
            "the bare callsign begins the field as received");
    // A rule of digits alone is read as an address, so only a callsign with a letter names it.
    if (std::any_of(callsign.begin(), callsign.end(),
                    [](char c) { return c >= 'A' && c <= 'Z'; })) {
        std::string ignored;
        const auto named = AccessList::parse(callsign + "\n", ignored);
        require(named && named->matchCallsign(probe.c_str()) != nullptr,
                "a rule naming the bare callsign matches the field");
    }
    if (const AccessList::Rule* rule = list->matchCallsign(probe.c_str())) {
        const bool suffixed = rule->text.find_first_of("/-") != std::string::npos;
        require(rule->text.find_first_of("*?") == std::string::npos ||
                    plainMatch(rule->text, suffixed ? received : callsign),
                "a match agrees with the rules");
    }
    std::istringstream again(text);
    for (std::string line; std::getline(again, line);) {
        std::istringstream words(line);
        std::string token;
        words >> token;
        // Only the rules' own patterns, which are short and of callsign characters.
        if (!token.empty() && token[0] != '#' && token.size() <= 32 &&
            token.find_first_of("*?") != std::string::npos) {
            require(matchesPattern(token, callsign) == plainMatch(token, callsign),
                    "the matcher agrees with a plain reading of '*' and '?'");
        }
    }
    return 0;
}
