#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/ip_address.h"
#include "support/address_block.h"

// One list of access rules, read from a text file: one rule a line, optionally followed by a
// reason; blank lines and lines whose first character other than a space is '#' are skipped.
// A rule is an IPv4 or IPv6 address or CIDR block ("192.0.2.0/24", "2001:db8::/32"; IPv6
// text of a mapped IPv4 address stands for that IPv4 address), or a callsign pattern with '*'
// and '?' matched without regard to letter case: against the bare callsign of the field
// (normalisedCallsign), or, when the rule itself has a suffix ('/' or '-', "G4ABC/P",
// "G4ABC-*"), against the field as received (receivedCallsign). Exact rules are
// found through hash sets and CIDR blocks through one set per prefix length, so a match costs
// a few lookups however long the list is. Patterns with wildcards are grouped by their literal
// beginning (up to the first '*' or '?'): a callsign tries only the groups that its own
// beginning selects, one lookup per length of beginning in use, so 100 000 patterns such as
// "G4A*" cost a few microseconds; only patterns that begin with a wildcard are all tried. A
// rule may also pair a callsign pattern with an address or block ("G4ALLOW@192.0.2.0/24"):
// it matches a callsign only when the datagram comes from there; these are tried in turn.
class AccessList {
  public:
    struct Rule {
        std::string text;    // as written in the file
        std::string reason;  // empty when the line gives none
        uint32_t lineNumber = 0;
    };

    // The rules of `text`; none, with "LINE: why" in `error`, at the first malformed line.
    static std::optional<AccessList> parse(const std::string& text, std::string& error);

    // The first matching rule, or null; the most specific block for an address. `callsign`
    // is the 10 bytes of a field as received.
    const Rule* matchAddress(const platform::IpAddress& address) const;
    const Rule* matchCallsign(const char* callsignField) const;
    // The first rule that pairs a callsign pattern with an address or block
    // ("G4ALLOW@192.0.2.0/24") and matches both the field and `address`, or null.
    const Rule* matchCallsignAt(const char* callsignField,
                                const platform::IpAddress& address) const;

    std::size_t size() const { return rules.size(); }

  private:
    bool add(const std::string& token, Rule rule, std::string& error);

    std::vector<Rule> rules;
    // The callsign rules of one form: exact ones upper-cased, and those with wildcards by
    // their literal beginning (upper-cased), each group in the order of the file.
    struct CallsignRules {
        using Patterns = std::vector<std::pair<std::string, std::size_t>>;

        std::unordered_map<std::string, std::size_t> exact;
        std::unordered_map<std::string, Patterns> patternsByBeginning;
        std::vector<std::size_t> beginningLengths;  // ascending, each once

        void addPattern(const std::string& pattern, std::size_t index);
        // The index of the exact rule for the upper-cased `callsign`, or else of the first
        // pattern in the file that matches it.
        std::optional<std::size_t> match(const std::string& callsign) const;
    };

    // Callsign rules without and with a suffix, and addresses and blocks, each to the index of
    // its rule; the prefix lengths in use of each family, longest first.
    CallsignRules bareRules;
    CallsignRules suffixedRules;
    // A callsign pattern and the block it must come from.
    struct PairedRule {
        std::string callsign;
        bool suffixed = false;
        AddressBlock block;
        std::size_t index = 0;
    };
    std::vector<PairedRule> paired;
    std::unordered_map<AddressBlock, std::size_t, AddressBlock::Hash> blocks;
    std::vector<uint32_t> ipv4PrefixLengths;
    std::vector<uint32_t> ipv6PrefixLengths;
};

// True when `text` matches `pattern`, '*' standing for any run of characters and '?' for one,
// letters compared without regard to case.
bool matchesPattern(const std::string& pattern, const std::string& text);

// The callsign of a 10-byte field: up to its first zero, without the spaces around it.
std::string trimmedCallsign(const char* field);
