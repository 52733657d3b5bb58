/*
 * Reduces a Host header to a bare lower-case name, then accepts it as an address literal or as a
 * member of the set built at construction.
 */
#include "status/allowed_hosts.h"

#include <algorithm>
#include <cctype>

#include "support/text_trim.h"

namespace {

// Host names in lower case, as a Host header is compared.
std::string lowered(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The name of a Host header without its port.
std::string hostName(const std::string& header) {
    // "[::1]:8042" has its bracket at index 4, so 3 characters from index 1 give "::1".
    if (!header.empty() && header[0] == '[') {
        return lowered(header.substr(1, header.find(']') - 1));
    }
    const std::size_t colon = header.find(':');
    // Exactly one colon marks a port; a bare IPv6 address such as "::1" has more and is kept
    // whole.
    if (colon != std::string::npos && header.find(':', colon + 1) == std::string::npos) {
        return lowered(header.substr(0, colon));
    }
    return lowered(header);
}

}  // namespace

AllowedHosts::AllowedHosts(const std::string& address, const std::string& hosts)
    : names{lowered(address), "localhost"} {
    for (const std::string& host : splitList(hosts, ", ")) {
        names.insert(lowered(host));
    }
}

bool AllowedHosts::allows(const std::string& hostHeader) const {
    const std::string name = hostName(hostHeader);
    // A colon left by now means IPv6. An empty name counts as a literal too, since all_of holds
    // for no characters.
    const bool literal =
        name.find(':') != std::string::npos || std::all_of(name.begin(), name.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '.';
        });
    return literal || names.contains(name);
}
