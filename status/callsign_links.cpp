/*
 * Accepts a callsign link pattern only if its scheme, its placeholder and its characters all pass.
 */
#include "status/callsign_links.h"

#include <algorithm>

bool isCallsignLinkPattern(const std::string& pattern) {
    const bool web = pattern.starts_with("https://") || pattern.starts_with("http://");
    const std::size_t mark = pattern.find("%s");
    // Counting '%' also rules out other escapes: "%20%s" has two and fails.
    const bool once = mark != std::string::npos &&
                      pattern.find("%s", mark + 2) == std::string::npos &&
                      std::count(pattern.begin(), pattern.end(), '%') == 1;
    // Bars spaces, control characters, non-ASCII bytes, and quotes or brackets that could end
    // surrounding markup.
    const bool plain = std::none_of(pattern.begin(), pattern.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' || byte >= 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' ||
               c == '\\' || c == '`';
    });
    return web && once && plain;
}
