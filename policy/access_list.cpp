/*
 * Parses access rules, one to a line, and finds the rule that a callsign or an address falls
 * under. parse() passes the first word of each line to add(), which files it by its form: a
 * callsign paired with an address, an address block, or a callsign pattern without or with '/' or
 * '-'. Those collections hold indexes into `rules`, which owns the rules in line order. The match
 * functions return pointers into `rules`, or null when nothing fits, so adding a rule may
 * invalidate them. The first faulty line rejects the whole text.
 */
#include "policy/access_list.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string_view>

#include "network/protocol.h"
#include "platform/ip_address.h"
#include "policy/callsign_forms.h"
#include "support/text_trim.h"

namespace {

constexpr std::size_t LONGEST_PATTERN = 32;
// The '\r' is for lines that end in CR LF.
constexpr std::string_view WHITE_SPACE = " \t\r\n";

std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

bool isCallsignPatternCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '*' || c == '?' || c == '/' ||
           c == '-';
}

bool isCallsignPattern(const std::string& token) {
    return !token.empty() && token.size() <= LONGEST_PATTERN &&
           std::all_of(token.begin(), token.end(), isCallsignPatternCharacter);
}

// Decides by the characters alone which parser, and so which error message, a word gets. A word of
// digits only, such as "123", counts as an address and not as a callsign.
bool looksLikeAddress(const std::string& token) {
    if (token.find(':') != std::string::npos) {
        return true;
    }
    return std::all_of(token.begin(), token.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '/';
    });
}

std::string addressProblem(const std::string& token) {
    return "'" + token + "' is no " + (token.find(':') != std::string::npos ? "IPv6" : "IPv4") +
           " address or CIDR block";
}

}  // namespace

// The whole text must match, in either case of letters. For "AB*1" and "AB121" the '*' first takes
// nothing and '1' fits, but text is left over; the '*' then takes "1", which fails at '2', and
// then "12", after which the last '1' fits and both end together.
bool matchesPattern(const std::string& pattern, const std::string& text) {
    // The classic greedy match with one point to return to after the last '*'.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t starAt = std::string::npos;
    std::size_t textAtStar = 0;
    const auto same = [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) ==
               std::toupper(static_cast<unsigned char>(b));
    };
    while (t < text.size()) {
        if (p < pattern.size() &&
            (pattern[p] == '?' || (pattern[p] != '*' && same(pattern[p], text[t])))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            textAtStar = t;
        } else if (starAt != std::string::npos) {
            // The last '*' takes one more character, and the rest of the pattern is tried again
            // from there.
            p = starAt + 1;
            t = ++textAtStar;
        } else {
            return false;
        }
    }
    // A '*' at the end may stand for nothing, so "AB*" matches "AB".
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

std::string trimmedCallsign(const char* field) {
    std::size_t length = 0;
    // The field has a fixed width and need not end in a zero.
    while (length < ysf::CALLSIGN_LENGTH && field[length] != '\0') {
        ++length;
    }
    return trimmed(std::string_view(field, length), WHITE_SPACE);
}

std::optional<AccessList> AccessList::parse(const std::string& text, std::string& error) {
    AccessList list;
    std::istringstream lines(text);
    uint32_t lineNumber = 0;
    for (std::string line; std::getline(lines, line);) {
        // Blank lines and comments count too, so the number in an error is that of the line in the
        // text.
        ++lineNumber;
        const std::string content = trimmed(line, WHITE_SPACE);
        // A '#' opens a comment only at the start: in "AB1CD # note" the text "# note" belongs to
        // the rule.
        if (content.empty() || content[0] == '#') {
            continue;
        }
        const std::size_t tokenEnd = content.find_first_of(" \t");
        const std::string token = content.substr(0, tokenEnd);
        Rule rule{
            token,
            tokenEnd == std::string::npos ? "" : trimmed(content.substr(tokenEnd), WHITE_SPACE),
            lineNumber};
        std::string why;
        if (!list.add(token, std::move(rule), why)) {
            error = std::to_string(lineNumber) + ": " + why;
            return std::nullopt;
        }
    }
    return list;
}

bool AccessList::add(const std::string& token, Rule rule, std::string& error) {
    // The place the rule takes when it is appended at the end, which happens only once its word
    // has been accepted.
    const std::size_t index = rules.size();
    // Tested first, since the ':' of a paired IPv6 address would make the whole word look like an
    // address.
    if (const std::size_t at = token.find('@'); at != std::string::npos) {
        const std::string callsign = token.substr(0, at);
        const auto block = AddressBlock::fromText(token.substr(at + 1));
        if (!isCallsignPattern(callsign) || !block) {
            error = "'" + token + "' is no callsign pattern paired with an IP address or block";
            return false;
        }
        paired.push_back(
            PairedRule{callsign, callsign.find_first_of("/-") != std::string::npos, *block, index});
    } else if (looksLikeAddress(token)) {
        const auto block = AddressBlock::fromText(token);
        if (!block) {
            error = addressProblem(token);
            return false;
        }
        blocks.emplace(*block, index);
        // Each length is kept once, longest first, so matchAddress() needs one lookup for each
        // length in use: with lengths 24 and 32, at most two, 32 before 24.
        std::vector<uint32_t>& lengths = block->ipv4 ? ipv4PrefixLengths : ipv6PrefixLengths;
        if (std::find(lengths.begin(), lengths.end(), block->prefixLength) == lengths.end()) {
            lengths.push_back(block->prefixLength);
            std::sort(lengths.rbegin(), lengths.rend());
        }
    } else if (isCallsignPattern(token)) {
        CallsignRules& form =
            token.find_first_of("/-") == std::string::npos ? bareRules : suffixedRules;
        if (token.find_first_of("*?") == std::string::npos) {
            form.exact.emplace(upper(token), index);
        } else {
            form.addPattern(token, index);
        }
    } else {
        error = "'" + token + "' is no callsign pattern, IP address or CIDR block";
        return false;
    }
    rules.push_back(std::move(rule));
    return true;
}

const AccessList::Rule* AccessList::matchCallsignAt(const char* callsignField,
                                                    const platform::IpAddress& address) const {
    if (paired.empty()) {
        return nullptr;
    }
    const std::string bare = normalisedCallsign(callsignField);
    const std::string received = receivedCallsign(callsignField);
    // The pairs are in line order, so the earliest that fits wins.
    for (const PairedRule& rule : paired) {
        if (rule.block.contains(address) &&
            matchesPattern(rule.callsign, rule.suffixed ? received : bare)) {
            return &rules[rule.index];
        }
    }
    return nullptr;
}

const AccessList::Rule* AccessList::matchAddress(const platform::IpAddress& address) const {
    const bool ipv4 = platform::isMappedIpv4(address);
    // The longest prefix first, so the most specific rule names the reason.
    for (const uint32_t prefixLength : ipv4 ? ipv4PrefixLengths : ipv6PrefixLengths) {
        const auto found = blocks.find(AddressBlock::of(address, prefixLength, ipv4));
        if (found != blocks.end()) {
            return &rules[found->second];
        }
    }
    return nullptr;
}

void AccessList::CallsignRules::addPattern(const std::string& pattern, std::size_t index) {
    // The fixed part before the first wildcard: "DL*X" is filed under "DL", and "*X" under the
    // empty text, with which any callsign begins.
    const std::string beginning = upper(pattern.substr(0, pattern.find_first_of("*?")));
    patternsByBeginning[beginning].emplace_back(pattern, index);
    // Keeps the lengths ascending and without repeats, as match() relies on.
    const auto at =
        std::lower_bound(beginningLengths.begin(), beginningLengths.end(), beginning.size());
    if (at == beginningLengths.end() || *at != beginning.size()) {
        beginningLengths.insert(at, beginning.size());
    }
}

// An exact entry wins over any pattern, wherever their lines stand; among patterns the earliest
// line wins. The keys are in upper case, so `callsign` must be too. With "D*" at index 5 and "DL*"
// at index 2, "DL1ABC" first finds 5 under "D", then 2 under "DL", and the result is 2.
std::optional<std::size_t> AccessList::CallsignRules::match(const std::string& callsign) const {
    const auto found = exact.find(callsign);
    if (found != exact.end()) {
        return found->second;
    }
    std::optional<std::size_t> first;
    for (const std::size_t length : beginningLengths) {
        // The lengths ascend, so the remaining ones are too long as well.
        if (length > callsign.size()) {
            break;
        }
        const auto group = patternsByBeginning.find(callsign.substr(0, length));
        if (group == patternsByBeginning.end()) {
            continue;
        }
        for (const auto& [pattern, index] : group->second) {
            // Indexes rise within a group, so nothing further on can be earlier than the match
            // already found.
            if (first && index > *first) {
                break;
            }
            if (matchesPattern(pattern, callsign)) {
                first = index;
                break;
            }
        }
    }
    return first;
}

const AccessList::Rule* AccessList::matchCallsign(const char* callsignField) const {
    // A rule without '/' or '-' wins over one with them, even when its line comes later.
    auto index = bareRules.match(normalisedCallsign(callsignField));
    if (!index) {
        index = suffixedRules.match(receivedCallsign(callsignField));
    }
    return index ? &rules[*index] : nullptr;
}
